#pragma once
// Cloud API keys in the platform's credential store (the Secret Service, through libsecret), one
// item per provider id. Values are never logged and never part of an error text.
#include "common/json.h"
#include "common/result.h"
#include "shell/bridge_protocol.h"

namespace quorvane::shell {

// Runs one call of the secrets channel (blocking: D-Bus round trips). Get answers the key or null,
// List the provider ids with a stored key (sorted), Set and Delete null.
Result<Json> run_secret_call(const SecretCall& call);

}  // namespace quorvane::shell
