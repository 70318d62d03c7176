// The dataset framework's in-memory test dataset, built into this program too:
// the rollback tests register such datasets with a database.
#include "db/memdataset.cpp"
