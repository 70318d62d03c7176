// An example database for demonstrations and screenshots: tables "Customers"
// (ID, Name, City; 8 rows) and "Orders" (OrderNo, CustomerID, Amount; 12
// rows), each with a unique primary index on its first field.
#pragma once

#include <string>

namespace qel::desk {

// Creates (replacing) the database file `path` and fills it. Raises
// EQelDatabaseError on failure.
void CreateExampleDatabase(const std::string& path);

}  // namespace qel::desk
