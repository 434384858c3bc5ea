// libFuzzer target for the configuration preparation. Input: the configuration text, optionally followed
// by a NUL byte and the location tag. Whatever comes in, the preparation must hand back either its input
// unchanged or one compact JSON object carrying exactly the client's controller settings; preparing its own
// output again must change nothing; and the one preparation must give byte for byte what its two steps
// (location, then adaptation) give one after the other.

#include "core_config.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const char *what, std::string_view in, const std::string &out)
{
    std::fprintf(stderr, "%s\n--- input (%zu bytes)\n%.*s\n--- output (%zu bytes)\n%s\n", what, in.size(),
        int(in.size()), in.data(), out.size(), out.c_str());
    std::abort();
}

// Input unchanged, or one JSON object written compactly. Returns the document in the second case.
std::optional<Json> checkResult(const char *function, std::string_view in, const std::string &out)
{
    if (out == in)
        return std::nullopt;
    Json document = Json::parse(out, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object())
        fail(function, in, out);
    if (document.dump() != out)
        fail(function, in, out); // not compact, or members not in a stable order
    return document;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view config = input.substr(0, nul);
    std::optional<std::string_view> tag;
    if (nul != std::string_view::npos)
        tag = input.substr(nul + 1);

    static const varazoz::CoreController controller = varazoz::CoreController::forThisRun();
    static const Json expectedApi = {
        { "external_controller", controller.address },
        { "secret", controller.secret },
    };

    const std::string prepared = varazoz::prepareCoreConfig(config, tag, controller);
    if (const auto document = checkResult("prepareCoreConfig", config, prepared)) {
        const auto experimental = document->find("experimental");
        if (experimental == document->end() || !experimental->is_object()
            || experimental->value("clash_api", Json()) != expectedApi || experimental->contains("cache_file"))
            fail("prepareCoreConfig: controller settings", config, prepared);
        if (varazoz::prepareCoreConfig(prepared, tag, controller) != prepared
            || varazoz::prepareCoreConfig(prepared, std::nullopt, controller) != prepared)
            fail("prepareCoreConfig: not idempotent", config, prepared);
    }

    // On text (which is what the client holds), the one pass and the two steps agree byte for byte.
    const QString text = QString::fromUtf8(config.data(), qsizetype(config.size()));
    std::optional<QString> location;
    if (tag)
        location = QString::fromUtf8(tag->data(), qsizetype(tag->size()));
    const std::string onePass = varazoz::prepareCoreConfig(text, location, controller);
    const QByteArray twoSteps = varazoz::migrateSingboxConfig(varazoz::applySelectedLocation(text, location)).toUtf8();
    if (std::string_view(twoSteps.constData(), size_t(twoSteps.size())) != onePass)
        fail("prepareCoreConfig: differs from applySelectedLocation, then migrateSingboxConfig", config, onePass);
    return 0;
}
