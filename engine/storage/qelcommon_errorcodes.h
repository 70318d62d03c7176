// The engine's error codes, one name each, with what the code reports. The texts
// shown with them are the rows of the error table (qelcommon_errortable.cpp);
// every raise site names its code through these constants.
#pragma once

namespace qel {

// A file that should not exist already does (a copy's destination).
inline constexpr int kErrFileExists = 1;
// A file the engine needs cannot be opened.
inline constexpr int kErrCannotOpenFile = 8449;
// An input/output error on the lock file or another system file.
inline constexpr int kErrSystemFileIO = 8450;
// Data read from the file is damaged (a bound, checksum or link is wrong).
inline constexpr int kErrCorruption = 8451;
// The object is not open or not set up.
inline constexpr int kErrNotInitialized = 8576;
// The operation is not valid in the object's state.
inline constexpr int kErrInvalidOperation = 8577;
// The object is in use (open, locked or referenced).
inline constexpr int kErrObjectInUse = 8578;
// The object named could not be found.
inline constexpr int kErrObjectNotFound = 8579;
// An object of that name already exists.
inline constexpr int kErrObjectExists = 8580;
// A consistency stop: an internal rule of the engine was broken.
inline constexpr int kErrInternal = 8581;
// The operating system refused an operation.
inline constexpr int kErrSystem = 8582;
// The record was deleted or its key changed by another user.
inline constexpr int kErrRecordChanged = 8708;
// The record was not found.
inline constexpr int kErrRecordNotFound = 8710;
// The database definition block fails its checksum.
inline constexpr int kErrCorruptHeader = 8961;
// A read or write of the database file failed.
inline constexpr int kErrDiskIO = 9217;
// An input/output error.
inline constexpr int kErrIO = 9218;
// An input/output error.
inline constexpr int kErrIOOther = 9221;
// Copying a file failed.
inline constexpr int kErrFileCopy = 9344;
// The lock file cannot take another connection.
inline constexpr int kErrTooManyClients = 9486;
// No fields or too many fields.
inline constexpr int kErrFieldCount = 9492;
// The database file would pass its size limit.
inline constexpr int kErrFileSizeLimit = 9600;
// The database's table limit is reached.
inline constexpr int kErrTableLimit = 9601;
// A key is larger than an index allows.
inline constexpr int kErrKeyTooLarge = 9602;
// A table would have more indexes than allowed.
inline constexpr int kErrTooManyIndexes = 9604;
// A name is longer or shorter than its rules allow.
inline constexpr int kErrNameLength = 9605;
// A field or record length is invalid.
inline constexpr int kErrFieldLength = 9606;
// A single-row result has more than one row.
inline constexpr int kErrMultipleRows = 9650;
// A sub-query result has more than one column.
inline constexpr int kErrMultipleColumns = 9656;
// A unique index already holds the key.
inline constexpr int kErrKeyViolation = 9729;
// A number is out of range.
inline constexpr int kErrOutOfRange = 9985;
// A database file does not exist.
inline constexpr int kErrFileNotFound = 9988;
// The index does not exist.
inline constexpr int kErrNoSuchIndex = 9997;
// The field type is invalid for the operation.
inline constexpr int kErrInvalidFieldType = 10000;
// Invalid user name or password.
inline constexpr int kErrInvalidLogin = 10015;
// The table does not exist.
inline constexpr int kErrNoSuchTable = 10024;
// An index of that name already exists.
inline constexpr int kErrIndexExists = 10027;
// The table is open elsewhere in this process.
inline constexpr int kErrTableOpen = 10031;
// A field name is invalid.
inline constexpr int kErrInvalidFieldName = 10038;
// A table name is invalid.
inline constexpr int kErrInvalidTableName = 10039;
// The name is reserved.
inline constexpr int kErrReservedName = 10041;
// An expression or filter is invalid (too deeply nested, a bad LIKE escape).
inline constexpr int kErrInvalidExpression = 10051;
// A table to delete is in use.
inline constexpr int kErrTableDeleteInUse = 10053;
// A time value is invalid.
inline constexpr int kErrInvalidTime = 10058;
// A date value is invalid.
inline constexpr int kErrInvalidDate = 10059;
// The requested operation or function is not known.
inline constexpr int kErrInvalidProcedure = 10065;
// The database is not connected.
inline constexpr int kErrNotConnected = 10113;
// The field does not exist.
inline constexpr int kErrNoSuchField = 10116;
// The field's type cannot be indexed.
inline constexpr int kErrFieldNotIndexable = 10117;
// The database name is empty or invalid.
inline constexpr int kErrInvalidDatabaseName = 10118;
// A table to rename is in use.
inline constexpr int kErrTableRenameInUse = 10119;
// The operation needs a disconnected database.
inline constexpr int kErrConnected = 10120;
// The operation needs exclusive access to the database.
inline constexpr int kErrNotExclusive = 10121;
// A generator name is empty or begins with the reserved "$".
inline constexpr int kErrInvalidGeneratorName = 10125;
// The operation needs a lock that is not held.
inline constexpr int kErrNoLock = 10248;
// The lock could not be obtained in time.
inline constexpr int kErrLockTimeout = 10249;
// A lock or transaction error (a hot journal that cannot be rolled back).
inline constexpr int kErrLockOrTransaction = 10250;
// A transaction is already active.
inline constexpr int kErrTransactionActive = 10256;
// "Cannot perform this operation while a transaction is active".
inline constexpr int kErrTransactionOpen = 10122;
// No transaction is active.
inline constexpr int kErrNoTransaction = 10257;
// The database is read-only.
inline constexpr int kErrReadOnly = 10501;
// The user lacks the privilege.
inline constexpr int kErrNoPrivilege = 10624;
// The operation cannot be performed on this table type.
inline constexpr int kErrWrongTableType = 10766;
// A disk operation was asked of a "MEMORY" database.
inline constexpr int kErrMemoryDatabase = 10880;
// No such file or folder.
inline constexpr int kErrNoSuchFile = 11010;
// An operating-system file error.
inline constexpr int kErrOSFile = 11013;
// An operating-system file error while creating a file.
inline constexpr int kErrOSFileCreate = 11043;
// The database's version does not support the operation, or its disk format is newer.
inline constexpr int kErrHigherVersion = 12041;
// A table of that name already exists.
inline constexpr int kErrTableExists = 13060;

}  // namespace qel
