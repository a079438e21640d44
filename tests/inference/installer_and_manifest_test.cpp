/*
 * Runs the llama-server installer and the manifest check through a bridge session against local
 * static sites, whose files the tests rewrite to play different answers. The installer tests put a
 * release listing and zip archives on an HTTPS site, point the bridge at it through environment
 * variables, and compare the answer with what is left in the data directory. The manifest tests do
 * the same over plain HTTP, with two source addresses on one server, and also follow the stored
 * preferences. A fixture's SetUp has to finish before its addresses can be built, because they
 * contain the port of the running service.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/loopback_services.h"
#include "fakes/test_environment.h"
#include "inference/update_manifest.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

namespace {

using namespace quorvane;
using quorvane::testing::BridgeSession;
namespace fs = std::filesystem;

// Relative to the site directory, so a file put here is what the installer receives when it asks
// base() for the latest release.
constexpr const char* kListingPath = "repos/ggml-org/llama.cpp/releases/latest";

// A zip archive made with Python's zipfile: `entry` holding an executable script.
std::string make_zip(const fs::path& dir, const std::string& entry) {
  // The name is fixed, so a second call in the same directory overwrites the first archive.
  // Callers keep the returned bytes, not the file.
  const fs::path archive = dir / "release.zip";
  // The entry name travels as a program argument and needs no quoting inside the script. The upper
  // 16 bits of external_attr hold the Unix mode, so 0o755 << 16 marks the entry executable for an
  // unpacker that restores modes.
  auto made = run_program({"python3", "-c",
                           "import sys, zipfile\n"
                           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                           "    info = zipfile.ZipInfo(sys.argv[2])\n"
                           "    info.external_attr = 0o755 << 16\n"
                           "    z.writestr(info, '#!/bin/sh\\nexit 0\\n')\n",
                           archive.string(), entry});
  // An ASSERT cannot be used in a function that returns a value, so after a failure the code still
  // goes on to read whatever file is there.
  EXPECT_TRUE(made && made->status.success());
  std::ifstream file(archive, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// sha256sum prints the 64 hex digits first and the file name after them, so the first 64
// characters are the digest. If the program cannot be run the result is empty.
std::string sha256_of(const fs::path& file) {
  auto hashed = run_program({"sha256sum", file.string()});
  return hashed ? hashed->stdout_text.substr(0, 64) : "";
}

class Installer : public ::testing::Test {
 protected:
  // The certificates and the site directory must exist before the server starts, as it is given
  // both. A failed ASSERT here keeps the test body from running, so the tests can use the service
  // without checking it.
  void SetUp() override {
    auto made = fakes::make_test_certificates(home.path() / "tls");
    ASSERT_TRUE(made) << made.error();
    certificates = *made;
    fs::create_directories(site);
    auto started = fakes::start_static_site(site, certificates);
    ASSERT_TRUE(started) << started.error();
    service.emplace(std::move(*started));
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(service->port()); }

  Result<Json> install() { return install_from(base()); }
  // Makes a new bridge session per call, so what carries over from one install to the next is what
  // lies in the home directory. With trust_test_ca false the bundle variable is left out and the
  // site's certificate cannot be verified.
  Result<Json> install_from(const std::string& api, bool trust_test_ca = true) {
    std::vector<std::pair<std::string, std::string>> environment = {{"QUORVANE_LLAMA_RELEASE_API_URL", api},
                                                                    {"PATH", "/usr/bin:/bin"}};
    if (trust_test_ca) environment.emplace_back("QUORVANE_CA_BUNDLE", certificates.ca_certificate.string());
    BridgeSession bridge(environment);
    return bridge.invoke("install_llama_server_binary_cmd", {{"preferCuda", true}});
  }

  // Replaces the whole listing, so assets from an earlier call are gone.
  void publish(const Json& assets) { fakes::put_file(site, kListingPath, dump_json(Json{{"assets", assets}})); }

  // A listing entry whose download address points at the test site. Without a digest the key is
  // absent altogether, not empty, which is how a release without a published checksum is played.
  Json asset(const std::string& name, const std::string& file, std::optional<std::string> digest = std::nullopt) const {
    Json entry{{"name", name}, {"browser_download_url", base() + "/" + file}};
    if (digest) entry["digest"] = "sha256:" + *digest;
    return entry;
  }

  // The order matters: site is initialised from home, and members are destroyed in reverse, so the
  // service goes before the directory it serves from.
  quorvane::testing::TempHome home;
  fs::path site = home.path() / "site";
  fakes::TestCertificates certificates;
  std::optional<fakes::ServiceProcess> service;
};

TEST_F(Installer, PicksThePlatformArchiveChecksItsDigestAndUnpacksIt) {
  fakes::put_file(site, "good.zip", make_zip(home.path(), "llama-server"));
  const std::string digest = sha256_of(site / "good.zip");
  // Entries one to three each miss one condition: the platform, the archive type, or an address
  // that is a string. The fourth is the first that fits. The fifth would fit too, but its file
  // does not exist, so picking it would make the install fail.
  publish(Json::array({asset("llama-b1-bin-macos-arm64.zip", "other.zip"),
                       asset("llama-b1-bin-ubuntu-x64.tar.gz", "other.zip"),
                       Json{{"name", "llama-b1-bin-ubuntu-x64.zip"}, {"browser_download_url", 7}},
                       asset("llama-b1-bin-ubuntu-x64.zip", "good.zip", digest),
                       asset("llama-b2-bin-ubuntu-x64.zip", "missing.zip")}));
  const fs::path installed = home.data_dir() / "bin" / "llama-server";
  EXPECT_EQ(install(), Json("Successfully installed llama-server at " + installed.string()));
  EXPECT_TRUE(fs::exists(installed));
  EXPECT_FALSE(fs::exists(home.data_dir() / "bin" / "llama_release.zip"));
  // The site still offers the archive, yet the program already in place decides the answer.
  EXPECT_EQ(install(), Json("llama-server already installed at " + installed.string()));
}

TEST_F(Installer, RefusalsAndFailures) {
  fakes::put_file(site, "good.zip", make_zip(home.path(), "llama-server"));
  fakes::put_file(site, "nested.zip", make_zip(home.path(), "build/bin/llama-server"));
  const fs::path bin = home.data_dir() / "bin";
  struct Case {
    std::string name;
    std::optional<std::string> listing;  // nullopt: no listing served
    // Just the start is compared, since the rest can hold curl's or the parser's own wording.
    std::string error_start;
  };
  // The cases go through the installer's steps in order: reading the listing, choosing an asset,
  // downloading, checking, unpacking. The missing.zip entry has no digest, so the error page
  // passes on to unpacking and no program comes out. In nested.zip the program lands under
  // build/bin, not directly in bin, and does not count as installed.
  const std::vector<Case> cases = {
      {"listing missing (a JSON error reply)", std::nullopt, "No release assets found in llama.cpp latest release"},
      {"not JSON", "<html>", "Failed to parse GitHub release metadata: "},
      {"no assets", R"({"message":"API rate limit exceeded"})", "No release assets found in llama.cpp latest release"},
      {"no match", dump_json(Json{{"assets", Json::array({asset("llama-bin-win-x64.zip", "good.zip")})}}),
       "Could not match platform binary asset from llama.cpp release"},
      {"not an http address",
       dump_json(Json{{"assets", Json::array({Json{{"name", "llama-bin-ubuntu-x64.zip"},
                                                   {"browser_download_url", "file:///etc/passwd"}}})}}),
       "Could not match platform binary asset from llama.cpp release"},
      {"download refused",
       dump_json(Json{{"assets", Json::array({Json{{"name", "llama-bin-ubuntu-x64.zip"},
                                                   {"browser_download_url", "http://127.0.0.1:" +
                                                                                std::to_string(fakes::unused_port()) +
                                                                                "/x.zip"}}})}}),
       "Failed downloading llama-server release archive: curl exited with status 7: curl: (7) "},
      {"an error page instead of the archive",
       dump_json(Json{{"assets", Json::array({asset("llama-bin-ubuntu-x64.zip", "missing.zip")})}}),
       "Archive extracted into " + bin.string() + ", please inspect binary folder."},
      {"wrong digest",
       dump_json(Json{{"assets", Json::array({asset("llama-bin-ubuntu-x64.zip", "good.zip", std::string(64, 'a'))})}}),
       "The downloaded archive llama-bin-ubuntu-x64.zip does not match its published SHA-256 digest."},
      {"program in a sub-folder", dump_json(Json{{"assets", Json::array({asset("llama-bin-ubuntu-x64.zip", "nested.zip")})}}),
       "Archive extracted into " + bin.string() + ", please inspect binary folder."},
  };
  for (const auto& c : cases) {
    // Clears the previous case's listing, otherwise a case with nullopt would be served the old
    // one. Removing a file that is not there is no error.
    fs::remove(site / kListingPath);
    if (c.listing) fakes::put_file(site, kListingPath, *c.listing);
    const auto answer = install();
    ASSERT_FALSE(answer) << c.name;
    EXPECT_TRUE(answer.error().starts_with(c.error_start)) << c.name << ": " << answer.error();
    // Also a condition for the next case: a program left here would turn its answer into "already
    // installed".
    EXPECT_FALSE(fs::exists(bin / "llama-server")) << c.name;
    EXPECT_FALSE(fs::exists(bin / "llama_release.zip")) << c.name;
  }
}

// Curl's exit status tells the failures apart: 7 is a refused connection, 60 a certificate that
// cannot be verified. In the second case the listing is valid JSON, so a parse error there would
// mean the certificate was accepted.
TEST_F(Installer, AFailedFetchIsToldAsSuchAndABadListingAsAParseError) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(fakes::unused_port());
  struct Case {
    std::string name;
    std::string api;
    std::optional<std::string> listing;
    bool trust_test_ca;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"nothing listening", closed, std::nullopt, true,
       "Failed to query llama.cpp releases: curl exited with status 7: curl: (7) Failed to connect to 127.0.0.1 port "},
      {"an untrusted certificate", base(), "{}", false,
       "Failed to query llama.cpp releases: curl exited with status 60: curl: (60) "},
      {"a body that is not JSON", base(), "<html>not json", true,
       "Failed to parse GitHub release metadata: [json.exception.parse_error.101] "},
      {"an empty body", base(), "", true, "Failed to parse GitHub release metadata: [json.exception.parse_error.101] "},
  };
  for (const auto& c : cases) {
    fs::remove(site / kListingPath);
    // Tests whether a listing is given, not whether it has text: the empty string writes an empty
    // file, which is served and then fails to parse.
    if (c.listing) fakes::put_file(site, kListingPath, *c.listing);
    const auto answer = install_from(c.api, c.trust_test_ca);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_TRUE(answer.error().starts_with(c.error_start)) << c.name << ": " << answer.error();
    EXPECT_FALSE(fs::exists(home.data_dir() / "bin" / "llama-server")) << c.name;
  }
}

// Sources come in the order file, environment list, local default, remote default, and a repeated
// address keeps its first place. Blanks around an address and slashes at its end are dropped
// before comparing, and entries left empty are skipped.
TEST(ManifestSources, UserSourcesThenTheTwoDefaults) {
  quorvane::testing::TempHome home;
  fs::create_directories(home.data_dir());
  fakes::ScopedEnvironment environment({{"QUORVANE_VELTRIM_API_URLS", ",http://b.test:1/,, http://a.test:2 ,"},
                                        {"QUORVANE_LOCAL_MANIFEST_URL", "http://127.0.0.1:8080"},
                                        {"QUORVANE_VELTRIM_MANIFEST_URL", "http://veltrim.example.com:8082"}});
  std::ofstream(home.data_dir() / "veltrim_http_endpoints.json")
      << R"(["  http://a.test:2///  ", "/", "http://127.0.0.1:8080/", "http://a.test:2"])";
  EXPECT_EQ(inference::manifest_sources(),
            (std::vector<std::string>{"http://a.test:2", "http://127.0.0.1:8080", "http://b.test:1",
                                      "http://veltrim.example.com:8082"}));
  // One entry that is not a string discards the whole file: c.test:3 is missing from the result,
  // and the environment list now comes first.
  std::ofstream(home.data_dir() / "veltrim_http_endpoints.json") << R"(["http://c.test:3", 5])";
  EXPECT_EQ(inference::manifest_sources(),
            (std::vector<std::string>{"http://b.test:1", "http://a.test:2", "http://127.0.0.1:8080",
                                      "http://veltrim.example.com:8082"}));
}

TEST(UpdatePreferences, DefaultsStoredValuesAndTheFileFormat) {
  quorvane::testing::TempHome home;
  BridgeSession bridge;
  const Json defaults = bridge.invoke("get_model_update_prefs_cmd").value();
  // Compared as text, not as a value, so the key order is checked as well.
  EXPECT_EQ(dump_json(defaults), R"({"auto_update_weekly":false,"installed_version":"v1.0.0-alpha.0","last_checked_epoch":0})");
  const Json stored = {{"auto_update_weekly", true}, {"installed_version", "v2"}, {"last_checked_epoch", 77}};
  EXPECT_EQ(bridge.invoke("set_model_update_prefs_cmd",
                          {{"autoUpdateWeekly", true}, {"installedVersion", "v2"}, {"lastCheckedEpoch", 77}}),
            stored);
  EXPECT_EQ(bridge.invoke("get_model_update_prefs_cmd"), stored);
  std::ifstream file(home.data_dir() / "model_update_prefs.json", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // Pins the exact bytes on disk: two-space indent, and no line break at the end.
  EXPECT_EQ(text, "{\n  \"auto_update_weekly\": true,\n  \"installed_version\": \"v2\",\n  \"last_checked_epoch\": 77\n}");

  // A missing key, a negative epoch, a repeated key, the wrong JSON type and an empty file. The
  // valid fields are not rescued: true and "v2" give way to the defaults too. The session stays
  // the same, so the file must be read again at every request.
  for (const std::string broken : {R"({"auto_update_weekly":true,"installed_version":"v2"})",
                                   R"({"auto_update_weekly":true,"installed_version":"v2","last_checked_epoch":-1})",
                                   R"({"auto_update_weekly":true,"auto_update_weekly":false,"installed_version":"v2",)"
                                   R"("last_checked_epoch":1})",
                                   "[]", ""}) {
    std::ofstream(home.data_dir() / "model_update_prefs.json") << broken;
    EXPECT_EQ(bridge.invoke("get_model_update_prefs_cmd"), defaults) << broken;
  }
}

class ManifestCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(site);
    auto started = fakes::start_static_site(site);
    ASSERT_TRUE(started) << started.error();
    service.emplace(std::move(*started));
  }

  // Both user sources are folders of one server, tried in order: /broken, then /good. The two
  // defaults point at ports where no answer is expected, so a result can come only from the site's
  // files.
  BridgeSession bridge() {
    return BridgeSession({{"QUORVANE_VELTRIM_API_URLS",
                           "http://127.0.0.1:" + std::to_string(service->port()) + "/broken," +
                               "http://127.0.0.1:" + std::to_string(service->port()) + "/good"},
                          {"QUORVANE_LOCAL_MANIFEST_URL", "http://127.0.0.1:" + std::to_string(fakes::unused_port())},
                          {"QUORVANE_VELTRIM_MANIFEST_URL", "http://127.0.0.1:9"}});
  }

  quorvane::testing::TempHome home;
  fs::path site = home.path() / "site";
  std::optional<fakes::ServiceProcess> service;
};

// A field that is missing or has the wrong type gets its default without spoiling the rest: 3.5 is
// not a whole number and gives 142, "yes" is not a boolean and gives true, 7 is not a string and
// gives Apache-2.0. With no version the remote one is v1.0.0-alpha.1, which differs from the
// installed alpha.0, so an update is reported.
TEST_F(ManifestCheck, TheFirstJsonManifestAnswersWithDefaultsForOddValues) {
  fakes::put_file(site, "broken/model/manifest", "not json");
  fakes::put_file(site, "good/model/manifest",
                  R"({"lora_delta_mb":3.5,"law7_human_approved":"yes","release_notes":"notes","base_license":7})");
  BridgeSession session = bridge();
  const auto checked = session.invoke("check_quorvane_manifest_update_cmd");
  ASSERT_TRUE(checked) << checked.error();
  // The time comes from the clock and cannot be known beforehand, so it is taken from the answer
  // and then compared with the stored preferences.
  const uint64_t at = (*checked)["checked_at_epoch"];
  Json expected = {{"current_version", "v1.0.0-alpha.0"},
                   {"remote_version", "v1.0.0-alpha.1"},
                   {"update_available", true},
                   {"release_cadence", "weekly"},
                   {"base_license", "Apache-2.0"},
                   {"lora_delta_mb", 142},
                   {"law7_human_approved", true},
                   {"release_notes", "notes"},
                   {"source_endpoint", "http://127.0.0.1:" + std::to_string(service->port()) + "/good/model/manifest"},
                   {"checked_at_epoch", at}};
  EXPECT_EQ(*checked, expected);
  EXPECT_EQ(session.invoke("get_model_update_prefs_cmd").value()["last_checked_epoch"], at);

  fakes::put_file(site, "good/model/manifest", R"({"version":"v0.9","lora_delta_mb":12,"law7_human_approved":false})");
  // Makes the installed version equal to the manifest's v0.9, so no update is due. The weekly flag
  // set here must survive the check, which writes its own time into the same preferences.
  ASSERT_TRUE(session.invoke("set_model_update_prefs_cmd",
                             {{"autoUpdateWeekly", true}, {"installedVersion", "v0.9"}, {"lastCheckedEpoch", 1}}));
  const auto same = session.invoke("check_quorvane_manifest_update_cmd").value();
  EXPECT_EQ(same["update_available"], false);
  EXPECT_EQ(same["lora_delta_mb"], 12);
  EXPECT_EQ(same["law7_human_approved"], false);
  EXPECT_EQ(session.invoke("get_model_update_prefs_cmd").value()["auto_update_weekly"], true);
}

// No manifest is put on the site, so both user sources answer with an error and the defaults do
// not answer at all.
TEST_F(ManifestCheck, NoSourceAnswersAndThePreferencesStayUntouched) {
  BridgeSession session = bridge();
  const auto checked = session.invoke("check_quorvane_manifest_update_cmd");
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with("Could not reach Veltrim Node /model/manifest on local ("));
  EXPECT_TRUE(checked.error().ends_with(" or VPS (127.0.0.1:9).")) << checked.error();
  // A failed check must not record a time. No preferences were stored before, so even the file
  // must be absent.
  EXPECT_FALSE(fs::exists(home.data_dir() / "model_update_prefs.json"));
}

}  // namespace
