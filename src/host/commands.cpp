// Bridge commands of the host subsystem: telemetry and local speech-to-text.
#include "bridge/registration.h"
#include "host/host_telemetry.h"
#include "host/local_whisper.h"

namespace quorvane::host {

// The handlers capture nothing, so no state passes between calls here. The first two ignore their
// arguments; transcription reads the audio as a byte vector.
void register_commands(bridge::CommandRegistry& registry) {
  registry.bind("get_host_telemetry_cmd", [](const bridge::Arguments&, bridge::CallContext&) -> Result<Json> {
    return to_json(collect_host_telemetry());
  });
  registry.bind("check_local_whisper_cmd", [](const bridge::Arguments&, bridge::CallContext&) -> Result<Json> {
    return Json(check_local_whisper());
  });
  registry.bind("transcribe_local_audio_cmd", [](const bridge::Arguments& arguments, bridge::CallContext&) -> Result<Json> {
    auto answer = transcribe_local_audio(arguments.get<std::vector<uint8_t>>("audioWavBytes"));
    // A failed transcription hands its error on as the command's own failure, so the success path
    // below can dereference the answer.
    if (!answer) return fail(answer.error());
    return Json(*answer);
  });
}

}  // namespace quorvane::host
