#pragma once
// Local speech-to-text: the whisper.cpp program and a model that the user placed in
// <USERPROFILE or HOME>/.quorvane/whisper/, a check for the page and one transcription per call.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quorvane::host {

struct WhisperAssets {
  std::filesystem::path binary;
  std::filesystem::path model;
};

// The first present executable ("whisper-cli", "whisper", "main") and model of the folder; nullopt when
// the base variable is unset or either file is missing.
std::optional<WhisperAssets> find_local_whisper_assets();

// {binary, installed: true, model} or {expectedDir, installed: false}, keys sorted.
JsonMap check_local_whisper();

struct TranscribeOptions {
  // A long recording on a slow CPU takes a while; a program that hangs is killed past this.
  std::chrono::milliseconds time_limit{std::chrono::minutes(5)};
  // Where the recording is written for the program; the system's temporary directory by default.
  std::optional<std::filesystem::path> temp_dir;
};

// Writes the bytes to a fresh private file, runs the program on it and deletes it. Answers the
// {engine, ok, text|detail} object; rejects only when the file cannot be written or the program
// cannot be started.
Result<JsonMap> transcribe_local_audio(const std::vector<uint8_t>& wav_bytes, const TranscribeOptions& options = {});

}  // namespace quorvane::host
