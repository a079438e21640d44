/*
 * Covers the built-in model list, the stored choice of active model and the deletion of model
 * files, by direct calls with no bridge process. Tests that touch the disk first make a temporary
 * home, where the active model file and the models folder live. Deletion turns an id into a file
 * name, either through the list or from the id's own text, and the tests fix which ids are
 * refused, which are merely absent and which remove a file.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/test_environment.h"
#include "inference/model_catalogue.h"
#include "inference/model_files.h"
#include "support/temp_home.h"

namespace {

using namespace quorvane;
using namespace quorvane::inference;
namespace fs = std::filesystem;

// Binary mode and stream iterators return the bytes unchanged, so a stray line end would fail the
// comparison.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(Catalogue, SevenRowsInOrderWithNullsForTheOllamaRow) {
  const auto rows = get_curated_presets();
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    ids.push_back(row.id);
    // The rows come without any look at the disk or the stored choice, so both flags start out
    // false.
    EXPECT_FALSE(row.is_installed);
    EXPECT_FALSE(row.is_active);
    EXPECT_EQ(row.quantization, "Q4_K_M");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"quorvane-v1-core-q4", "deepseek-r1-1.5b-q4", "qwen2.5-coder-7b-q4",
                                           "mistral-7b-instruct-q4", "olmo-2-7b-instruct-q4", "mistral-small-24b-q4",
                                           "ollama-qwen3"}));
  const Json ollama = to_json(rows[6]);
  // The whole text is compared, so the order of the keys and the explicit nulls count too. The
  // size text follows from the bytes: 5580000000 / 1073741824 = 5.197, shown as 5.20.
  EXPECT_EQ(dump_json(ollama),
            R"({"id":"ollama-qwen3","name":"Ollama: qwen3:8b","source":"ollama","license":"Apache-2.0","filename":null,)"
            R"("size_formatted":"5.20 GB","size_bytes":5580000000,"quantization":"Q4_K_M","parameter_count":"8.19B",)"
            R"("is_installed":false,"is_active":false,"download_url":null,"description":"Apache-2.0 Qwen3-8B pulled )"
            R"(and managed automatically via your local Ollama daemon."})");
}

TEST(Catalogue, DownloadAddressesFollowTheHubSettings) {
  // The variables have to be in place before the rows are asked for, since the addresses are built
  // from them.
  fakes::ScopedEnvironment environment({{"QUORVANE_MODEL_HUB_URL", "https://127.0.0.1:9443"},
                                        {"QUORVANE_MODEL_HUB_COMMUNITY_ACCOUNT", "community"}});
  const auto rows = get_curated_presets();
  EXPECT_EQ(rows[0].download_url, "https://127.0.0.1:9443/Qwen/Qwen3-8B-GGUF/resolve/main/Qwen3-8B-Q4_K_M.gguf");
  // This row takes its account from the setting, whereas the first row names a fixed one.
  EXPECT_EQ(rows[1].download_url,
            "https://127.0.0.1:9443/community/DeepSeek-R1-Distill-Qwen-1.5B-GGUF/resolve/main/"
            "DeepSeek-R1-Distill-Qwen-1.5B-Q4_K_M.gguf");
  // The name on disk differs from the name in the download address.
  EXPECT_EQ(rows[0].filename, "quorvane-v1-qwen3-8b.Q4_K_M.gguf");
}

TEST(Catalogue, SizeTextHasTwoDecimalsOfGibibytes) {
  // The last case lies just above half a hundredth: 5368710 / 1073741824 = 0.0050000008, which
  // rounds up to 0.01.
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0.00 GB"}, {1073741824, "1.00 GB"}, {1610612736, "1.50 GB"}, {5368710, "0.01 GB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size_gb(bytes), text) << bytes;
}

TEST(ActiveModel, DefaultsUnlessTheFileHoldsAStringId) {
  quorvane::testing::TempHome home;
  // No file exists yet, and not even its folder.
  EXPECT_EQ(get_stored_active_model(), "quorvane-v1-core-q4");
  fs::create_directories(home.data_dir());
  // Broken JSON, a value that is not an object and an id that is not text fall back to the
  // default. An empty string is still a string and is returned as it stands.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"active_model_id":42})", "quorvane-v1-core-q4"},
      {"not json", "quorvane-v1-core-q4"},
      {R"(["custom-x.gguf"])", "quorvane-v1-core-q4"},
      {R"({"active_model_id":""})", ""},
      {R"({"active_model_id":"custom-mine.gguf","other":1})", "custom-mine.gguf"},
  };
  for (const auto& [content, expected] : cases) {
    // The temporary stream replaces the old content and is closed at the end of the statement, so
    // the read below sees the full text.
    std::ofstream(home.data_dir() / "active_model.json") << content;
    EXPECT_EQ(get_stored_active_model(), expected) << content;
  }
  // Ids are stored without being looked up in the list.
  ASSERT_TRUE(set_stored_active_model("not-in-the-catalogue"));
  EXPECT_EQ(read_file(home.data_dir() / "active_model.json"), R"({"active_model_id":"not-in-the-catalogue"})");
  EXPECT_EQ(get_stored_active_model(), "not-in-the-catalogue");
}

TEST(DeleteModel, RejectsNamesThatLeaveTheModelsFolder) {
  quorvane::testing::TempHome home;
  std::ofstream(home.path() / "precious") << "keep";
  // The rule is strict about text: "a..b.gguf" names no other folder but is refused for its two
  // dots, and both kinds of slash are refused, also behind the "custom-" and "ollama-" prefixes.
  for (const std::string id : {"", "custom-", "custom-../precious", "../precious", "a..b.gguf", "custom-x/y.gguf",
                               "x\\y.gguf", "ollama-library/qwen3"}) {
    const auto answer = delete_local_model(id);
    ASSERT_FALSE(answer) << id;
    EXPECT_EQ(answer.error(), "Invalid custom model filename.") << id;
  }
  EXPECT_TRUE(fs::exists(home.path() / "precious"));
}

TEST(DeleteModel, RemovesCatalogueAndUserFilesAndReportsAbsentOnes) {
  quorvane::testing::TempHome home;
  // The files below are written straight into this folder, so it has to exist once the call
  // returns.
  const fs::path models = get_models_dir();
  std::ofstream(models / "quorvane-v1-qwen3-8b.Q4_K_M.gguf") << "x";
  std::ofstream(models / "mine.gguf") << "x";
  std::ofstream(models / "other.gguf") << "x";

  // Three ways from id to file: a listed id uses its row's file name, "custom-" is stripped, and
  // other text is taken as the file name itself.
  EXPECT_EQ(delete_local_model("quorvane-v1-core-q4"), "Successfully deleted model 'quorvane-v1-qwen3-8b.Q4_K_M.gguf'");
  EXPECT_EQ(delete_local_model("custom-mine.gguf"), "Successfully deleted model 'mine.gguf'");
  EXPECT_EQ(delete_local_model("other.gguf"), "Successfully deleted model 'other.gguf'");
  // Ollama ids have no file here, listed or not, and that is an answer rather than an error.
  EXPECT_EQ(delete_local_model("ollama-qwen3"), "Model file was not present on disk.");
  EXPECT_EQ(delete_local_model("ollama-llama3:8b"), "Model file was not present on disk.");
  EXPECT_TRUE(fs::is_empty(models));

  // A folder with a model's name passes the name check, but the deletion is refused and the folder
  // stays.
  fs::create_directories(models / "folder.gguf");
  const auto directory = delete_local_model("custom-folder.gguf");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(models / "folder.gguf"));
}

}  // namespace
