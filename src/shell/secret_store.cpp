/*
 * Each operation of the secrets channel becomes one blocking libsecret call, with the provider id
 * as the attribute that finds the item. run_secret_call picks the helper, and the helpers share
 * nothing but the schema, so what set_key stores is found by the others. Errors come back as a
 * GError that failure() turns into text; a success answers with Json, null where there is no value
 * to give.
 */
#include "shell/secret_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvane::shell {
namespace {

// libsecret matches the schema name as well as the attribute under SECRET_SCHEMA_NONE, so changing
// either would leave keys already stored unfound.
const SecretSchema* provider_key_schema() {
  static const SecretSchema schema = {
      "com.quorvane.node.ProviderKey",
      SECRET_SCHEMA_NONE,
      {{"provider", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// "<what> failed: <the store's reason>"; the reason comes from the store, which never sees a value in it.
std::string failure(const char* what, GError* error) {
  // With "save the key" and the reason "locked" this gives "The credential store could not save
  // the key: locked." The error is freed here, so callers must not use it afterwards.
  std::string text = std::string("The credential store could not ") + what;
  if (error != nullptr) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  text += '.';
  return text;
}

Result<Json> get_key(const std::string& provider) {
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(provider_key_schema(), nullptr, &error, "provider", provider.c_str(), nullptr);
  if (error != nullptr) return fail(failure("read the key", error));
  // Null without an error means that no item matched, which is an answer and not a failure.
  if (value == nullptr) return Json(nullptr);
  Json answer = std::string(value);
  secret_password_free(value);
  return answer;
}

Result<Json> set_key(const std::string& provider, const std::string& value) {
  GError* error = nullptr;
  const std::string label = "Quorvane AI: " + provider + " API key";
  const gboolean stored = secret_password_store_sync(provider_key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     value.c_str(), nullptr, &error, "provider", provider.c_str(), nullptr);
  if (!stored || error != nullptr) return fail(failure("save the key", error));
  return Json(nullptr);
}

Result<Json> delete_key(const std::string& provider) {
  GError* error = nullptr;
  // The returned flag only tells whether an item was removed, so deleting a key that is not there
  // also answers null.
  secret_password_clear_sync(provider_key_schema(), nullptr, &error, "provider", provider.c_str(), nullptr);
  if (error != nullptr) return fail(failure("remove the key", error));
  return Json(nullptr);
}

Result<Json> list_providers() {
  GError* error = nullptr;
  GList* items = secret_password_search_sync(provider_key_schema(), SECRET_SEARCH_ALL, nullptr, &error, nullptr);
  if (error != nullptr) return fail(failure("list the keys", error));
  std::vector<std::string> providers;
  for (GList* item = items; item != nullptr; item = item->next) {
    GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
    if (attributes == nullptr) continue;
    const auto* provider = static_cast<const char*>(g_hash_table_lookup(attributes, "provider"));
    // The string belongs to the attribute table, so it is copied before the table is released.
    if (provider != nullptr && is_provider_id(provider)) providers.emplace_back(provider);
    g_hash_table_unref(attributes);
  }
  g_list_free_full(items, g_object_unref);
  std::sort(providers.begin(), providers.end());
  // Unique drops only neighbouring duplicates, hence the sort first: b, a, b becomes a, b, b and
  // then a, b.
  providers.erase(std::unique(providers.begin(), providers.end()), providers.end());
  return Json(providers);
}

}  // namespace

Result<Json> run_secret_call(const SecretCall& call) {
  switch (call.operation) {
    case SecretOperation::Get:
      return get_key(call.provider);
    case SecretOperation::Set:
      return set_key(call.provider, call.value);
    case SecretOperation::Delete:
      return delete_key(call.provider);
    case SecretOperation::List:
      return list_providers();
  }
  return fail("Unknown credential store operation.");
}

}  // namespace quorvane::shell
