// Helpers for the database component's tests, declared without the table
// layer's headers.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "database/qeldatabase.h"
#include "storage/qelcommon_errors.h"
#include "support/temp_dir.h"

namespace qel::test {

using TempDir = ::qel::testing::TempDir;

// Creates table `name`: ID integer (unique primary index ixID), Name
// string(30) (index ixName), Notes memo.
void CreateItemsTable(TQelDataBase& db, const std::string& name);
// Adds one row in the connection's open transaction, or in its own.
void AddItem(TQelDataBase& db, const std::string& table, int id, const std::string& name,
             const std::string& notes = {});
// Every record of the table in ixID order, as "ID|Name|Notes" (null large
// value: "-").
std::vector<std::string> Items(TQelDataBase& db, const std::string& table);
// The integrity check's findings as text; empty when the file is sound.
std::string CheckText(TQelDataBase& db);
// The ID of a table, for TransferRecordBuffers.
std::uint32_t TableIdOf(TQelDataBase& db, const std::string& table, std::uint32_t* recordSize = nullptr);

// An EQelDatabaseError's code from running `f`, 0 when nothing was raised.
template <typename F>
int CodeOf(F&& f) {
  try {
    f();
  } catch (const EQelDatabaseError& e) {
    return e.GetErrorCode();
  }
  return 0;
}

}  // namespace qel::test
