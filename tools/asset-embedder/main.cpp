// quorvane-asset-embedder: compiles a built page folder into the executable.
//
//   quorvane-asset-embedder DIST_DIR POLICY_DIR OUT_CPP OUT_BLOB
//
// Every file below DIST_DIR becomes one Brotli stream in OUT_BLOB (identical files share one stream);
// OUT_CPP defines the sorted key table over it. Every HTML document carries its own policy, read from
// POLICY_DIR: csp.txt for /index.html, csp-<page>.txt for /<page>.html ("/" in a deeper path becomes
// "-"). The build fails when an HTML document has no policy, or when a script's SHA-256 source is
// missing from the app page's policy, since the webview would refuse it.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Stream {
  size_t offset = 0;
  size_t size = 0;
};

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool starts_with_bytes(const std::string& data, std::string_view magic, size_t at = 0) {
  return data.size() >= at + magic.size() && std::string_view(data).substr(at, magic.size()) == magic;
}

// Recognisable bytes win over the name (an image saved under another extension); SVG is text and
// always goes by its extension.
std::string content_type(const fs::path& path, const std::string& data) {
  const std::string extension = lower(path.extension().string());
  if (extension == ".svg") return "image/svg+xml";
  if (starts_with_bytes(data, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with_bytes(data, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with_bytes(data, "GIF87a") || starts_with_bytes(data, "GIF89a")) return "image/gif";
  if (starts_with_bytes(data, "RIFF") && starts_with_bytes(data, "WEBP", 8)) return "image/webp";
  if (starts_with_bytes(data, std::string_view("\0\0\1\0", 4))) return "image/x-icon";
  if (starts_with_bytes(data, "wOFF")) return "font/woff";
  if (starts_with_bytes(data, "wOF2")) return "font/woff2";
  if (starts_with_bytes(data, "OTTO")) return "font/otf";
  if (starts_with_bytes(data, std::string_view("\0\1\0\0", 4))) return "font/ttf";
  if (starts_with_bytes(data, "%PDF-")) return "application/pdf";
  if (starts_with_bytes(data, std::string_view("\0asm", 4))) return "application/wasm";
  static const std::map<std::string, std::string> by_extension{
      {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"}, {".txt", "text/plain"},        {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},      {".ico", "image/x-icon"},      {".ttf", "font/ttf"},
      {".otf", "font/otf"},         {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".wasm", "application/wasm"}, {".webmanifest", "application/manifest+json"},
      {".wav", "audio/wav"},        {".mp3", "audio/mpeg"},        {".mp4", "video/mp4"},
      {".pdf", "application/pdf"},
  };
  const auto found = by_extension.find(extension);
  return found == by_extension.end() ? "application/octet-stream" : found->second;
}

std::string brotli_compress(const std::string& data, bool text) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string script_hash_source(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  const size_t length = sodium_base64_encoded_len(sizeof(digest), sodium_base64_VARIANT_ORIGINAL);
  std::string base64(length, '\0');
  sodium_bin2base64(base64.data(), length, digest, sizeof(digest), sodium_base64_VARIANT_ORIGINAL);
  base64.resize(std::strlen(base64.c_str()));
  return "'sha256-" + base64 + "'";
}

// A C++ string literal for arbitrary bytes.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (const char raw : text) {
    const auto c = static_cast<unsigned char>(raw);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\%03o", c);
      out += escaped;
    }
  }
  return out + "\"";
}

// The policy file of an HTML key: "/index.html" -> "csp.txt", "/artifact.html" -> "csp-artifact.txt".
std::string policy_file_name(std::string key) {
  key.erase(0, key.find_first_not_of('/'));
  if (key.ends_with(".html")) key.resize(key.size() - 5);
  std::replace(key.begin(), key.end(), '/', '-');
  return key == "index" ? "csp.txt" : "csp-" + key + ".txt";
}

std::string trim_end(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: quorvane-asset-embedder DIST_DIR POLICY_DIR OUT_CPP OUT_BLOB\n";
    return 2;
  }
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    const fs::path dist = argv[1];
    const fs::path policy_dir = argv[2];
    const fs::path out_cpp = argv[3];
    const fs::path out_blob = fs::absolute(argv[4]);

    std::map<std::string, fs::path> files;  // key -> path, sorted by key
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
      if (!entry.is_regular_file()) continue;
      files["/" + fs::relative(entry.path(), dist).generic_string()] = entry.path();
    }
    if (!files.contains("/index.html")) throw std::runtime_error("no index.html in " + dist.string());

    std::map<std::string, std::string> policies;  // HTML key -> its policy
    for (const auto& [key, path] : files) {
      if (content_type(path, "") != "text/html") continue;
      const fs::path policy_file = policy_dir / policy_file_name(key);
      if (!fs::exists(policy_file)) {
        throw std::runtime_error("no policy for " + key + " (" + policy_file.string() + "; rebuild the page)");
      }
      policies[key] = trim_end(read_file(policy_file));
    }
    const std::string& app_policy = policies.at("/index.html");

    std::string blob;
    std::map<std::string, Stream> stream_of_content;
    std::ostringstream entries;
    for (const auto& [key, path] : files) {
      const std::string data = read_file(path);
      const std::string type = content_type(path, data);
      if (type == "text/javascript") {
        const std::string source = script_hash_source(data);
        if (app_policy.find(source) == std::string::npos) {
          throw std::runtime_error("the app page's policy lacks the hash " + source + " of " + key + " (rebuild the page)");
        }
      }
      auto [found, fresh] = stream_of_content.try_emplace(data);
      if (fresh) {
        const bool text = type.starts_with("text/") || type == "application/json" || type == "image/svg+xml";
        const std::string compressed = brotli_compress(data, text);
        while (blob.size() % 16 != 0) blob.push_back('\0');
        found->second = Stream{blob.size(), compressed.size()};
        blob += compressed;
      }
      entries << "    {" << cpp_literal(key) << ", {quorvane_embedded_assets + " << found->second.offset << ", "
              << found->second.size << "}, " << cpp_literal(type);
      if (const auto policy = policies.find(key); policy != policies.end()) entries << ", " << cpp_literal(policy->second);
      entries << "},\n";
    }

    std::ofstream(out_blob, std::ios::binary) << blob;
    std::ofstream cpp(out_cpp);
    cpp << "// Generated by quorvane-asset-embedder from " << fs::absolute(dist).generic_string()
        << "; do not edit.\n"
           "#include \"shell/embedded_assets.h\"\n\n"
           "extern \"C\" const uint8_t quorvane_embedded_assets[];\n"
           "__asm__(\".section .rodata\\n.balign 16\\n.global quorvane_embedded_assets\\n\"\n"
           "        \"quorvane_embedded_assets:\\n.incbin \\\""
        << out_blob.generic_string()
        << "\\\"\\n.byte 0\\n.previous\\n\");\n\n"
           "namespace quorvane::shell {\nnamespace {\n\n"
           "const AssetEntry kEntries[] = {\n"
        << entries.str()
        << "};\n\n"
           "}  // namespace\n\n"
           "const AssetTable& embedded_asset_table() {\n"
           "  static const AssetTable table{kEntries};\n"
           "  return table;\n"
           "}\n\n"
           "}  // namespace quorvane::shell\n";
    if (!cpp) throw std::runtime_error("cannot write " + out_cpp.string());
    std::cout << "embedded " << files.size() << " files (" << stream_of_content.size() << " streams, " << blob.size()
              << " bytes)\n";
  } catch (const std::exception& error) {
    std::cerr << "quorvane-asset-embedder: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
