/*
 * Finds a speech program and a model in the user's folder and runs the program once per
 * transcription. The folder is searched again on each call, so files placed or removed meanwhile
 * are noticed without a restart. A transcription writes the bytes to a temporary file, runs the
 * program under a time limit, removes the file and only then sorts the outcome. Trouble with the
 * file or the launch comes back as an error, whereas missing assets, a timeout or a bad exit come
 * back as an answer with ok set to false.
 */
#include "host/local_whisper.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <string>

#include "common/os_error.h"
#include "common/process.h"
#include "common/text.h"
#include "common/time_format.h"

namespace quorvane::host {
namespace {

// The order is the preference: a folder holding both "main" and "whisper-cli" uses "whisper-cli".
// The model list below works the same way.
constexpr std::array kExecutableNames{"whisper-cli", "whisper", "main"};
constexpr std::array kModelNames{"ggml-base.en.bin", "ggml-small.en.bin", "ggml-tiny.en.bin", "ggml-base.bin"};
constexpr const char* kExpectedDirText = "~/.quorvane/whisper/";

// A value that is not valid UTF-8 counts as unset. The text is copied because the pointer from
// getenv may not survive a later change to the environment.
std::optional<std::string> text_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

template <size_t N>
std::optional<std::filesystem::path> first_present(const std::filesystem::path& folder, const std::array<const char*, N>& names) {
  for (const char* name : names) {
    // The error_code form keeps exists from throwing; a folder that cannot be examined simply
    // reads as having no match.
    std::error_code error;
    const std::filesystem::path candidate = folder / name;
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
  return std::nullopt;
}

// For display in the JSON answer only, where text must be UTF-8 and a path may hold other bytes.
// Launching the program uses the native path, since a lossy one might name no file.
std::string path_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

uint64_t epoch_milliseconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge number if cast
  // directly.
  return milliseconds < 0 ? 0 : static_cast<uint64_t>(milliseconds);
}

// A new file only we can read, under a name no other call can hold: the millisecond stamp plus a
// random part, created exclusively.
Result<std::filesystem::path> write_private_temp_file(const std::filesystem::path& folder,
                                                      const std::vector<uint8_t>& bytes) {
  std::string name_template =
      (folder / fmt::format("quorvane_voice_{}_XXXXXX.wav", epoch_milliseconds_now())).native();
  // mkostemps replaces the six X characters inside the string itself, so name_template holds the
  // real name only after this call. The 4 is the length of ".wav" and must change with that
  // suffix. O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::mkostemps(name_template.data(), 4, O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Failed to write temp audio file: {}", last_os_error_text()));
  const std::filesystem::path path = name_template;
  size_t written = 0;
  // write may take fewer bytes than asked, so the loop continues from where it stopped. Empty
  // input skips the loop and leaves an empty file.
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // errno is saved first because close and remove can overwrite it. A write of 0 bytes sets no
      // errno, so EIO stands for it.
      const int error = count < 0 ? errno : EIO;
      ::close(fd);
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return fail(fmt::format("Failed to write temp audio file: {}", os_error_text(error)));
    }
    written += static_cast<size_t>(count);
  }
  // Some file systems report a failed write only at close, so a failure here also discards the
  // file.
  if (::close(fd) != 0) {
    const int error = errno;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return fail(fmt::format("Failed to write temp audio file: {}", os_error_text(error)));
  }
  return path;
}

}  // namespace

std::optional<WhisperAssets> find_local_whisper_assets() {
  auto base = text_variable("USERPROFILE");
  // HOME is read only when USERPROFILE gives no text. If USERPROFILE is set but its folder lacks
  // the files, HOME is not tried.
  if (!base) base = text_variable("HOME");
  if (!base) return std::nullopt;
  const std::filesystem::path folder = std::filesystem::path(*base) / ".quorvane" / "whisper";
  auto binary = first_present(folder, kExecutableNames);
  if (!binary) return std::nullopt;
  auto model = first_present(folder, kModelNames);
  if (!model) return std::nullopt;
  return WhisperAssets{std::move(*binary), std::move(*model)};
}

JsonMap check_local_whisper() {
  JsonMap answer = JsonMap::object();
  if (const auto assets = find_local_whisper_assets()) {
    answer["binary"] = path_text(assets->binary);
    answer["installed"] = true;
    answer["model"] = path_text(assets->model);
  } else {
    answer["expectedDir"] = kExpectedDirText;
    answer["installed"] = false;
  }
  return answer;
}

Result<JsonMap> transcribe_local_audio(const std::vector<uint8_t>& wav_bytes, const TranscribeOptions& options) {
  JsonMap answer = JsonMap::object();
  const auto assets = find_local_whisper_assets();
  if (!assets) {
    answer["detail"] = "Place whisper-cli and ggml-base.en.bin in ~/.quorvane/whisper/ for 100% offline voice input.";
    answer["engine"] = "not-installed";
    answer["ok"] = false;
    return answer;
  }
  // Stays clear when the caller names a folder, so the check below concerns only the lookup of the
  // system's directory.
  std::error_code temp_error;
  const std::filesystem::path folder = options.temp_dir ? *options.temp_dir : std::filesystem::temp_directory_path(temp_error);
  if (temp_error) return fail(fmt::format("Failed to write temp audio file: {}", os_error_text(temp_error.value())));
  auto recording = write_private_temp_file(folder, wav_bytes);
  if (!recording) return fail(recording.error());

  RunOptions run;
  run.time_limit = options.time_limit;
  // "-nt" drops timestamps and "--no-prints" drops progress output, which leaves the transcript
  // alone on standard output.
  auto output = run_program({assets->binary.native(), "-m", assets->model.native(), "-f", recording->native(), "-nt",
                             "--no-prints"},
                            run);
  std::error_code ignored;
  // Removal comes before any look at the result, so a failed launch, a timeout and a normal run
  // all pass through it. Its error is ignored so as not to hide the outcome of the run.
  std::filesystem::remove(*recording, ignored);
  if (!output) return fail(fmt::format("Failed to launch local whisper: {}", output.error()));

  // Tested before the exit status so that a stopped program is reported as a timeout. The limit is
  // cut to whole seconds in the text: 1500 ms reads as 1.
  if (output->timed_out) {
    answer["detail"] = fmt::format("Local whisper did not finish within {} seconds and was stopped.",
                                   std::chrono::duration_cast<std::chrono::seconds>(options.time_limit).count());
    answer["engine"] = "local-whisper-error";
    answer["ok"] = false;
  } else if (output->status.success()) {
    answer["engine"] = "local-whisper";
    answer["ok"] = true;
    answer["text"] = std::string(trim(output->stdout_text));
  } else {
    answer["detail"] = std::string(trim(output->stderr_text));
    answer["engine"] = "local-whisper-error";
    answer["ok"] = false;
  }
  return answer;
}

}  // namespace quorvane::host
