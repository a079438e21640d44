#pragma once
// The store's database file, its schema, migrations and seed rows, and how every store operation
// opens its connection.
#include <filesystem>

#include "common/result.h"
#include "store/database.h"

namespace quorvane::store {

inline constexpr std::string_view kDefaultThreadId = "default-session";

// <data dir>/quorvane_local.db
std::filesystem::path store_database_path();

// Creates and migrates the schema and writes the seed rows, in one write transaction, so that a
// concurrent first use in another process waits for it and then finds the seed rows in place.
Result<void> init_db();

// What every store operation does first: when the database file is missing or still empty,
// initialise it (once at a time in this process); the first time this process meets a database file,
// switch it to WAL and add the secondary indexes. The error of an initialisation that left no schema
// (on a full disk, the text that says so).
Result<void> ensure_store_schema();

// ensure_store_schema, then a connection of the operation's own.
Result<Database> open_store();

}  // namespace quorvane::store
