/*
 * Drives local voice transcription with shell scripts in place of the whisper program, and at the
 * end with a real one if it has been prepared. A temporary home holds the program and model under
 * .quorvane/whisper, and a separate temporary folder receives the recording, so leftovers there
 * can be counted. An engine that is absent or fails still yields a JSON answer with ok set to
 * false, while a failed launch or a failed write of the recording comes back as an error.
 */
#include "host/local_whisper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "common/text.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

using namespace std::chrono_literals;
using quorvane::dump_json;
using quorvane::host::check_local_whisper;
using quorvane::host::transcribe_local_audio;
using quorvane::testing::TempDir;
using quorvane::testing::TempHome;

namespace {

std::filesystem::path whisper_dir(const std::filesystem::path& base) { return base / ".quorvane" / "whisper"; }

// The parent folders are made first because std::ofstream does not create them. The mode is set by
// chmod after the write, so the umask has no say in it.
void write_file(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// A stand-in whisper program: a shell script placed as `name` with a model beside it.
void place_fake_whisper(const std::filesystem::path& base, const std::string& body, const char* name = "whisper-cli") {
  // The #! line and mode 0755 let the script be started directly as a program.
  write_file(whisper_dir(base) / name, "#!/bin/sh\n" + body + "\n", 0755);
  write_file(whisper_dir(base) / "ggml-base.en.bin", "model");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Looks at the folder itself and not below it. Callers compare the count with 0 after a call to
// show that the recording was removed.
size_t voice_files_in(const std::filesystem::path& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().native().starts_with("quorvane_voice_")) ++count;
  }
  return count;
}

// The order of preference is built in and does not follow the order in which the files are made:
// whisper-cli beats main although main is written first, and ggml-base.en.bin beats both
// ggml-small.en.bin and ggml-base.bin. A program without a model, or a model without a program,
// counts as not installed.
TEST(LocalWhisperCheck, PicksTheFirstPresentExecutableAndModel) {
  const struct {
    std::vector<const char*> files;
    const char* binary;  // nullptr: not installed
    const char* model;
  } cases[] = {
      {{"whisper", "main", "ggml-tiny.en.bin", "ggml-base.bin"}, "whisper", "ggml-tiny.en.bin"},
      {{"main", "whisper-cli", "ggml-base.bin", "ggml-small.en.bin", "ggml-base.en.bin"}, "whisper-cli",
       "ggml-base.en.bin"},
      {{"main", "ggml-base.bin"}, "main", "ggml-base.bin"},
      {{"whisper-cli"}, nullptr, nullptr},
      {{"ggml-base.en.bin"}, nullptr, nullptr},
      {{"whisper-cli.exe", "ggml-base.en"}, nullptr, nullptr},
  };
  for (const auto& entry : cases) {
    // A new home for each row keeps the files of one row from being found in the next.
    TempHome home;
    for (const char* file : entry.files) write_file(whisper_dir(home.path()) / file, "x");
    const auto answer = check_local_whisper();
    // Rows with no binary have no model either, so the null model pointer is not used to build a
    // path.
    if (entry.binary == nullptr) {
      EXPECT_EQ(dump_json(answer), R"({"expectedDir":"~/.quorvane/whisper/","installed":false})");
    } else {
      EXPECT_EQ(dump_json(answer), dump_json(quorvane::JsonMap{
                                       {"binary", (whisper_dir(home.path()) / entry.binary).native()},
                                       {"installed", true},
                                       {"model", (whisper_dir(home.path()) / entry.model).native()}}));
    }
  }
}

TEST(LocalWhisperCheck, UserProfileWinsOverHomeEvenWithoutAssets) {
  TempHome home;
  place_fake_whisper(home.path(), "exit 0");
  TempDir profile;
  ::setenv("USERPROFILE", profile.path().c_str(), 1);
  // The profile folder is empty, so a search that fell back to HOME would find the fake program
  // and answer true.
  EXPECT_EQ(check_local_whisper()["installed"], false);
  ::unsetenv("USERPROFILE");
  // With the variable gone the same files are found, which shows that the earlier false came from
  // the profile and that the environment is read again on each check.
  EXPECT_EQ(check_local_whisper()["installed"], true);
}

// The call itself succeeds here; the missing program is told by the engine and ok fields, which a
// caller has to look at.
TEST(LocalWhisperTranscribe, NotInstalledIsAnAnswerNotARejection) {
  TempHome home;
  const auto answer = transcribe_local_audio({1, 2, 3});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(dump_json(*answer),
            R"({"detail":"Place whisper-cli and ggml-base.en.bin in ~/.quorvane/whisper/ for 100% offline voice input.",)"
            R"("engine":"not-installed","ok":false})");
}

TEST(LocalWhisperTranscribe, RunsTheProgramOnAPrivateCopyAndRemovesIt) {
  TempHome home;
  TempDir temp;
  // A common prefix for the three files the script writes. They lie in the home and not in temp,
  // so they do not disturb the count of leftovers.
  const auto seen = home.path() / "seen";
  // Records its arguments, the recording's mode and bytes, then answers with padded text.
  place_fake_whisper(home.path(), "printf '%s\\n' \"$@\" > " + seen.native() + ".args\n" + "stat -c %a \"$4\" > " +
                                      seen.native() + ".mode\n" + "cat \"$4\" > " + seen.native() +
                                      ".bytes\n" + "printf '  hello world \\n\\n'");
  // The zero byte, 255 and the line feed would expose a copy made as text or cut at the first
  // zero.
  const std::vector<uint8_t> recording{'R', 'I', 'F', 'F', 0, 255, 10};
  const auto answer = transcribe_local_audio(recording, {.temp_dir = temp.path()});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(dump_json(*answer), R"({"engine":"local-whisper","ok":true,"text":"hello world"})");

  // The script's printf repeats its format for each argument, giving one line per argument. The
  // recording's path is the fourth, which is why the script reads it as $4.
  std::istringstream arguments(read_file(seen.native() + ".args"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(arguments, line);) lines.push_back(line);
  // Has to stop the test on a mismatch, since the lines are indexed up to 5 below.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "-m");
  EXPECT_EQ(lines[1], (whisper_dir(home.path()) / "ggml-base.en.bin").native());
  EXPECT_EQ(lines[2], "-f");
  EXPECT_EQ(std::filesystem::path(lines[3]).parent_path(), temp.path());
  EXPECT_TRUE(std::filesystem::path(lines[3]).filename().native().starts_with("quorvane_voice_"));
  EXPECT_EQ(std::filesystem::path(lines[3]).extension(), ".wav");
  EXPECT_EQ(lines[4], "-nt");
  EXPECT_EQ(lines[5], "--no-prints");
  // Mode 600 lets only the owner read or write the recording while the program runs.
  EXPECT_EQ(read_file(seen.native() + ".mode"), "600\n");
  EXPECT_EQ(read_file(seen.native() + ".bytes"), std::string(recording.begin(), recording.end()));
  EXPECT_EQ(voice_files_in(temp.path()), 0u);
}

TEST(LocalWhisperTranscribe, ProgramOutcomes) {
  // Only the hanging program meets a short limit: the others must finish on their own, however long a
  // busy machine takes to start them.
  const struct {
    const char* label;
    // Shell text run by /bin/sh. In the hanging row, exec makes sleep take the shell's place, so
    // the process that is stopped is the sleeping one and no child is left behind.
    const char* body;
    // On failure the detail is the trimmed standard error, and "partial" from standard output is
    // dropped. The byte 0xFF (octal 377) comes back as U+FFFD, written EF BF BD; that literal is
    // split before the "b" because a hex escape would otherwise take it as a further digit.
    const char* expected;
    std::chrono::milliseconds limit = 120s;
  } cases[] = {
      {"white space only", "printf ' \\n\\t '", R"({"engine":"local-whisper","ok":true,"text":""})"},
      {"non-zero exit", "echo partial; echo ' bad model file ' >&2; exit 3",
       R"({"detail":"bad model file","engine":"local-whisper-error","ok":false})"},
      {"killed by a signal", "echo dying >&2; kill -9 $$", R"({"detail":"dying","engine":"local-whisper-error","ok":false})"},
      {"invalid UTF-8 in the output", "printf 'a\\377b'", "{\"engine\":\"local-whisper\",\"ok\":true,\"text\":\"a\xEF\xBF\xBD" "b\"}"},
      {"hangs past the time limit", "exec sleep 30",
       R"({"detail":"Local whisper did not finish within 1 seconds and was stopped.","engine":"local-whisper-error","ok":false})",
       1s},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.label);
    TempHome home;
    TempDir temp;
    place_fake_whisper(home.path(), entry.body);
    const auto answer = transcribe_local_audio({1}, {.time_limit = entry.limit, .temp_dir = temp.path()});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(dump_json(*answer), entry.expected);
    // The recording is removed after failures, signals and timeouts too.
    EXPECT_EQ(voice_files_in(temp.path()), 0u);
  }
}

TEST(LocalWhisperTranscribe, Rejections) {
  TempHome home;
  TempDir temp;
  // Mode 0644 makes the file present but not executable. Presence is enough to count as installed,
  // so the refusal comes from the launch.
  write_file(whisper_dir(home.path()) / "whisper-cli", "not a program", 0644);
  write_file(whisper_dir(home.path()) / "ggml-base.en.bin", "model");
  auto answer = transcribe_local_audio({1}, {.temp_dir = temp.path()});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to launch local whisper: Permission denied (os error 13)");
  EXPECT_EQ(voice_files_in(temp.path()), 0u);

  // The program still cannot be launched, yet the error is about the recording: it is written
  // before the launch is tried.
  answer = transcribe_local_audio({1}, {.temp_dir = temp.path() / "missing"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to write temp audio file: No such file or directory (os error 2)");
}

TEST(LocalWhisperTranscribe, ConcurrentCallsInOneMillisecondDoNotCollide) {
  TempHome home;
  TempDir temp;
  // The pause keeps the four recordings on disk at the same time, so a shared file name would make
  // the calls overwrite or remove one another's file.
  place_fake_whisper(home.path(), "sleep 0.2; echo ok");
  std::vector<std::thread> calls;
  // Sized before the threads start. Each thread writes its own element, so no lock is needed and
  // the vector must not grow meanwhile.
  std::vector<std::string> answers(4);
  for (size_t i = 0; i < answers.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    calls.emplace_back([&, i] {
      const auto answer = transcribe_local_audio({1}, {.temp_dir = temp.path()});
      answers[i] = answer ? dump_json(*answer) : answer.error();
    });
  }
  for (auto& call : calls) call.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, R"({"engine":"local-whisper","ok":true,"text":"ok"})");
}

// The real whisper.cpp program on a generated model and WAV, through the bridge.
std::map<std::string, std::string> read_engines_env() {
  // Stays empty when the file does not exist, which the caller treats as a reason to skip.
  std::map<std::string, std::string> values;
  std::ifstream file(QUORVANE_BUILD_DIR "/engines.env");
  for (std::string line; std::getline(file, line);) {
    // Splits at the first equals sign, so "A=b=c" gives A the value "b=c". Lines without one are
    // passed over.
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

TEST(LocalWhisperRealProgram, TranscribesAGeneratedRecording) {
  const auto engines = read_engines_env();
  if (!engines.contains("WHISPER_CLI_BIN") || !engines.contains("TINY_WHISPER_MODEL") || !engines.contains("TINY_WAV")) {
    GTEST_SKIP() << "no real whisper-cli: run scripts/engines/prepare.sh " QUORVANE_BUILD_DIR "/engines.env first";
  }
  TempHome home;
  std::filesystem::create_directories(whisper_dir(home.path()));
  std::filesystem::create_symlink(engines.at("WHISPER_CLI_BIN"), whisper_dir(home.path()) / "whisper-cli");
  // Linked under the tiny name so that a ggml-base.en.bin added later takes precedence without
  // this link being touched.
  std::filesystem::create_symlink(engines.at("TINY_WHISPER_MODEL"), whisper_dir(home.path()) / "ggml-tiny.en.bin");
  std::ifstream wav_file(engines.at("TINY_WAV"), std::ios::binary);
  const std::string wav((std::istreambuf_iterator<char>(wav_file)), std::istreambuf_iterator<char>());
  ASSERT_GT(wav.size(), 44u);
  quorvane::Json bytes = quorvane::Json::array();
  // char may be signed: without the cast the byte 0xFF could enter the array as -1 and not as 255.
  for (const char byte : wav) bytes.push_back(static_cast<uint8_t>(byte));

  quorvane::testing::BridgeSession bridge;
  const auto check = bridge.invoke("check_local_whisper_cmd");
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ((*check)["installed"], true);
  const auto answer = bridge.invoke("transcribe_local_audio_cmd", {{"audioWavBytes", bytes}}, 120s);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["engine"], "local-whisper") << dump_json(*answer);
  EXPECT_EQ((*answer)["ok"], true);
  ASSERT_TRUE((*answer)["text"].is_string());
  const std::string text = (*answer)["text"];
  // The words themselves are not checked, just that the text has no white space left at either
  // end.
  EXPECT_EQ(text, std::string(quorvane::trim(text)));

  // A model the program cannot load (preferred over the tiny one by name) is its own error, reported
  // with its standard error.
  std::ofstream(whisper_dir(home.path()) / "ggml-base.en.bin") << "not a model";
  const auto broken = bridge.invoke("transcribe_local_audio_cmd", {{"audioWavBytes", bytes}}, 120s);
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_EQ((*broken)["engine"], "local-whisper-error") << dump_json(*broken);
  EXPECT_EQ((*broken)["ok"], false);
  ASSERT_TRUE((*broken)["detail"].is_string());
  // One phrase is searched for because the detail carries whatever else the program wrote to its
  // standard error.
  EXPECT_NE((*broken)["detail"].get<std::string>().find("failed to initialize whisper context"), std::string::npos);
}

}  // namespace
