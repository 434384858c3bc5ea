// libFuzzer target for the configuration preparation. Input: the configuration text, optionally followed
// by a NUL byte and the location tag. Whatever comes in, each function must hand back either its input
// unchanged or one compact JSON object; a prepared document must carry exactly the client's controller
// settings, and preparing it again must change nothing.

#include "singbox_migrate.h"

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

    static const Json expectedApi = {
        { "external_controller", "127.0.0.1:9090" },
        { "secret", varazoz::controllerSecret().toStdString() },
    };

    const std::string migrated = varazoz::migrateSingboxConfigUtf8(config);
    if (const auto document = checkResult("migrateSingboxConfig", config, migrated)) {
        const auto experimental = document->find("experimental");
        if (experimental == document->end() || !experimental->is_object()
            || experimental->value("clash_api", Json()) != expectedApi || experimental->contains("cache_file"))
            fail("migrateSingboxConfig: controller settings", config, migrated);
        if (varazoz::migrateSingboxConfigUtf8(migrated) != migrated)
            fail("migrateSingboxConfig: not idempotent", config, migrated);
    }

    const std::string located = varazoz::applySelectedLocationUtf8(config, tag);
    checkResult("applySelectedLocation", config, located);
    checkResult("applySelectedLocation after migrate", migrated, varazoz::applySelectedLocationUtf8(migrated, tag));
    return 0;
}
