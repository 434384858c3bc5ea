// Time of the configuration preparation on a large (about 1 MB) generated configuration, against a plain
// parse and dump of the same document with the same JSON library. The rounds of all contenders are
// interleaved so that a slow phase of the machine hits them alike; medians are reported.
//
//   varazoz-bench-core-config [rounds]      (default 40)

#include "core_config.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// A configuration shaped like the backend's, grown to about `targetBytes` by adding nodes and rules.
std::string makeConfig(size_t targetBytes)
{
    // An ordered_json object keeps its keys in insertion order, so every dump of this document
    // lays the sections out in the order they are set below.
    Json config;
    config["log"] = { { "level", "info" }, { "timestamp", true } };
    Json servers = Json::array();
    for (int i = 0; i < 8; ++i)
        servers.push_back(
            { { "tag", "dns-" + std::to_string(i) }, { "address", "https://1.1.1." + std::to_string(i) + "/dns-query" },
                { "address_strategy", "prefer_ipv4" }, { "detour", "proxy" } });
    config["dns"] = { { "servers", servers },
        { "fakeip", { { "enabled", true }, { "inet4_range", "198.18.0.0/15" }, { "inet6_range", "fc00::/18" } } },
        { "rules", Json::array() }, { "final", "dns-0" } };
    config["inbounds"] = Json::array({
        { { "type", "tun" }, { "tag", "tun-in" }, { "inet4_address", "172.19.0.1/30" },
            { "inet6_address", "fdfe:dcba:9876::1/126" }, { "auto_route", true }, { "strict_route", true },
            { "sniff", true }, { "stack", "system" },
            { "platform",
                { { "http_proxy", { { "enabled", true }, { "server", "127.0.0.1" }, { "server_port", 2080 } } } } } },
        { { "type", "mixed" }, { "tag", "mixed-in" }, { "listen", "127.0.0.1" }, { "listen_port", 2080 },
            { "sniff", true } },
    });
    config["outbounds"] = Json::array();
    config["route"] = { { "rules", Json::array() }, { "final", "proxy" }, { "auto_detect_interface", true },
        { "override_android_vpn", true } };
    config["experimental"] = { { "cache_file", { { "enabled", true } } },
        { "clash_api", { { "external_controller", "127.0.0.1:9091" }, { "secret", "" } } } };

    // The selector's member list starts with "auto", so the selector offers the urltest group
    // first, followed by each generated node.
    Json members = Json::array({ "auto" });
    Json nodes = Json::array();
    int node = 0;
    // Each call advances `node` first, so tags run from 1 upwards. The same tag goes into both
    // lists. Server addresses cycle with node % 250, and the uuid's last group is 100000000000 +
    // node; node 7, for example, gives 100000000007.
    auto addNode = [&] {
        const std::string tag = "Нидерланды " + std::to_string(++node) + " 🇳🇱";
        members.push_back(tag);
        nodes.push_back({ { "type", "vless" }, { "tag", tag }, { "server", "203.0.113." + std::to_string(node % 250) },
            { "server_port", 443 }, { "uuid", "9b5a2c8e-1f0d-4e8b-b6a1-" + std::to_string(100000000000 + node) },
            { "flow", "xtls-rprx-vision" },
            { "tls",
                { { "enabled", true }, { "server_name", "www.example.com" },
                    { "utls", { { "enabled", true }, { "fingerprint", "chrome" } } },
                    { "reality",
                        { { "enabled", true }, { "public_key", "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0" },
                            { "short_id", "0123abcd" } } } } },
            { "packet_encoding", "xudp" } });
    };
    Json &rules = config["route"]["rules"];
    // Estimates the final size without building it. The nodes end up inside outbounds, and the
    // member list appears twice, once under the selector and once, minus "auto", under the
    // urltest.
    auto size = [&] { return config.dump().size() + nodes.dump().size() + members.dump().size() * 2; };
    // Each pass adds 20 nodes and one rule with 20 domain suffixes. The first pass, ending with
    // node 20, names site400 to site419. The loop checks the estimate only between passes, so the
    // result can pass the target by up to one pass.
    while (size() < targetBytes) {
        for (int i = 0; i < 20; ++i)
            addNode();
        Json domains = Json::array();
        for (int i = 0; i < 20; ++i)
            domains.push_back("site" + std::to_string(node * 20 + i) + ".example.org");
        rules.push_back({ { "domain_suffix", domains }, { "outbound", "direct" } });
    }
    Json &outbounds = config["outbounds"];
    outbounds.push_back(
        { { "type", "selector" }, { "tag", "proxy" }, { "outbounds", members }, { "default", "auto" } });
    // The urltest group gets the same list without its first entry, "auto", so it holds only the
    // nodes.
    Json autoMembers = members;
    autoMembers.erase(autoMembers.begin());
    outbounds.push_back(
        { { "type", "urltest" }, { "tag", "auto" }, { "outbounds", autoMembers }, { "interval", "3m" } });
    // Nodes are moved in after the selector and urltest entries, and the direct outbound comes
    // last.
    for (Json &n : nodes)
        outbounds.push_back(std::move(n));
    outbounds.push_back({ { "type", "direct" }, { "tag", "direct" } });
    return config.dump();
}

// Takes the samples by value, so sorting leaves the contender's own record in round order. For an
// even count it takes the upper middle: 40 samples give index 20. It needs at least one value,
// which the clamp on rounds below provides.
double medianMs(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    // A non-numeric argument makes atoi return 0, which the clamp turns into 3 rounds.
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;
    // The target is 1 << 20, which is 1048576 bytes.
    const std::string config = makeConfig(1 << 20);
    const QString configText = QString::fromStdString(config);
    // This is the seventh generated tag. The first pass alone makes 20 nodes, so this location
    // always names a node that exists.
    const std::string tag = "Нидерланды 7 🇳🇱";

    // Every contender's result goes into a sink so nothing is optimised away.
    size_t sink = 0;
    struct Contender
    {
        const char *name;
        std::function<size_t()> run;
        std::vector<double> ms;
    };
    // The controller is fetched once, outside every timed lambda.
    const varazoz::CoreController &controller = varazoz::CoreController::forThisRun();
    const QString location = QString::fromStdString(tag);
    // The order of this list is relied on below: index 0 is the baseline, and indices 2, 3, 4 and
    // 5 feed the printed ratios.
    std::vector<Contender> contenders = {
        { "plain parse + dump (ordered_json)", [&] { return Json::parse(config).dump().size(); }, {} },
        { "plain parse + dump (json)", [&] { return nlohmann::json::parse(config).dump().size(); }, {} },
        // What a caller holding a QString pays for the same plain round trip, conversions included.
        { "plain parse + dump from/to QString",
            [&] {
                // The UTF-8 conversion happens on every call, so its cost falls inside the timing.
                const QByteArray utf8 = configText.toUtf8();
                return size_t(QString::fromStdString(Json::parse(utf8.constBegin(), utf8.constEnd()).dump()).size());
            },
            {} },
        { "prepareCoreConfig (UTF-8 bytes)",
            [&] { return varazoz::prepareCoreConfig(config, std::nullopt, controller).size(); }, {} },
        // What a start costs: the stored text and the chosen location in, the file's bytes out.
        { "prepareCoreConfig (QString, location)",
            [&] { return varazoz::prepareCoreConfig(configText, location, controller).size(); }, {} },
        // The same file made by the two steps one after the other, each on text.
        { "two steps: location, adaptation, UTF-8",
            [&] {
                return size_t(varazoz::migrateSingboxConfig(varazoz::applySelectedLocation(configText, location))
                                  .toUtf8()
                                  .size());
            },
            {} },
    };
    // Runs each contender once without recording a time, so first-call costs do not enter the
    // medians.
    for (Contender &c : contenders)
        sink += c.run(); // warm-up
    // Each round times every contender once in list order, so a slow moment of the machine affects
    // all of them in the same round.
    for (int round = 0; round < rounds; ++round) {
        for (Contender &c : contenders) {
            const auto start = std::chrono::steady_clock::now();
            sink += c.run();
            c.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }

    // Every ratio printed next to a contender's time is measured against the ordered_json parse
    // and dump.
    const double baseline = medianMs(contenders[0].ms);
    std::printf("bench_core_config: %.2f MB configuration, %d interleaved rounds, medians\n",
        double(config.size()) / (1024.0 * 1024.0), rounds);
    for (const Contender &c : contenders) {
        const double ms = medianMs(c.ms);
        std::printf("  %-40s %8.2f ms  %5.2fx\n", c.name, ms, ms / baseline);
    }
    // This compares prepareCoreConfig on bytes with the plain parse and dump. A median of 12 ms
    // against 10 ms gives 1.20x, which is reported as met.
    const double ratio = medianMs(contenders[3].ms) / baseline;
    std::printf("prepareCoreConfig / plain parse+dump: %.2fx (goal: at most 1.5x) %s\n", ratio,
        ratio <= 1.5 ? "met" : "NOT MET");
    std::printf("prepareCoreConfig (QString, location) / plain parse+dump from/to QString: %.2fx\n",
        medianMs(contenders[4].ms) / medianMs(contenders[2].ms));
    std::printf("two steps / prepareCoreConfig (QString, location): %.2fx\n",
        medianMs(contenders[5].ms) / medianMs(contenders[4].ms));
    // The exit code depends only on the sink; whether the goal was met does not change it.
    return sink == 0 ? 1 : 0;
}
