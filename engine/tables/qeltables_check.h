// The database integrity check: the storage half (qeldisk_check.h) and then
// every table of both sets, the master tables included:
//   - the table header maps: every header block in use by the system and not
//     on the table-header free chain;
//   - every table header, its record store and large-value store: every
//     block either a live record of the table or on the store's free chain,
//     never both; every large value's chain inside the table's pages, its
//     length equal to the record's reference, no block used twice;
//   - every index: node bounds and node type against the level, keys in
//     order, each internal entry's key and count equal to its child's first
//     key and record count, leaves linked both ways, every key pointing at a
//     live record and equal to the key built from it, every live record in
//     every index exactly once;
//   - pages: every index page reached by one tree exactly once or on the
//     index free chain; no records, large values or index pages of an owner
//     that is no table.
// Findings name the page or block address where the damage was seen. The
// check never raises on damage and never writes; it raises only when it
// cannot run at all (8576 when the disk manager or the catalog is not open,
// 10249 when the header read lock cannot be had).
// REQUIRES: no other connection changes the file meanwhile (hold the header
// read lock and the tables' locks, or run when nobody else writes).
#pragma once

#include "storage/qeldisk_check.h"

namespace qel {

class TDiskMgr;
class TTableCatalog;

TCheckFindings CheckDatabase(TDiskMgr& disk, TTableCatalog& catalog);

// One line per finding ("address: text"), for logs and test messages.
std::string FindingsText(const TCheckFindings& findings);

}  // namespace qel
