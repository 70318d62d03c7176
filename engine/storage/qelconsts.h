// The engine's message texts. Each name is the identifier by which the rest of
// the engine refers to a text; the texts are used as they stand (some keep a
// leading or trailing blank, and the misspellings are part of what callers see).
// Placeholders follow Format (sysutils.h).
#pragma once

#include <string_view>

namespace qel {

// Errors and general values
inline constexpr std::string_view SqelErrorAnonCustomMsg =
    "The Tarvex database engine raised an error\r\n %s (error code #%d) - %s";
// Takes only an integer error code and then a string, where the custom message above takes a
// string, the code and a second string. The "\r\n" splits each message into two lines, and the
// second line starts with a blank.
inline constexpr std::string_view SqelErrorAnonBaseMsg =
    "The Tarvex database engine raised an error\r\n (error code #%d). %s";
inline constexpr std::string_view SqelObjectNotAssigned = "The requested object has not been assigned";
inline constexpr std::string_view SqelOffsetValueIsOutOfRange = "The offset value is out of range";
// Takes a string and then two integers: the rejected text, the minimum length and the maximum
// length. Format with "ab", 3 and 10 gives "ab is not a valid value (min. length 3, max. length
// 10)".
inline constexpr std::string_view SqelStringInvalidFmt =
    "%s is not a valid value (min. length %d, max. length %d)";
// Takes three integers, in this order: the rejected value, the minimum and the maximum. Format
// with 12, 1 and 10 gives "12 is not a valid value (min. 1, max. 10)".
inline constexpr std::string_view SqelValueOutOfRangeFmt = "%d is not a valid value (min. %d, max. %d)";
// Takes one string naming the item that is unset or out of range. The text does not say which of
// the two cases happened.
inline constexpr std::string_view SqelValueInvalidFmt = "%s has not been set or is out of range";
// Takes one integer, the largest allowed value or count, and gives for example "Maximum allowed is
// 8".
inline constexpr std::string_view SqelMaxLimitFmt = "Maximum allowed is %d";
// Takes two strings: first the value as it was given, then the expected format.
inline constexpr std::string_view SqelDataFormatErrorFmt = "Value %s was not of the expected format %s";
// The two Boolean texts start with a capital letter and are otherwise lower case, exactly as
// written.
inline constexpr std::string_view SQelFalse = "False";
inline constexpr std::string_view SQelTrue = "True";
inline constexpr std::string_view SqelField = "Field";
inline constexpr std::string_view SqelTable = "Table";
// Takes one string, the index name, which appears after the word "Index" and a blank.
inline constexpr std::string_view SqelIndexFmt = "Index %s";

// Database, file and version
inline constexpr std::string_view SqelDBOperationCannotBePerformed =
    "This operation can not be performed on this database/table";
// The disk format is passed as a string (%s), not as a number.
inline constexpr std::string_view SqelDBFileVersionFmt = "Current database disk format is %s";
// Ends in a blank, so any text appended to it stays separated from "operation" by one space.
inline constexpr std::string_view SqelFileVersionDoesNotSupportOperation =
    "This database version does not support this operation ";
inline constexpr std::string_view SqelNoEncryptionSupport = "This database does not use/support encryption";
inline constexpr std::string_view SqelCorruptEncryptionKey = "The encrpytion key is not valid or corrupted";
// Takes one string, the rejected name. The text states the rule itself: the name needs at least
// one character, and '$' may not be its first character.
inline constexpr std::string_view SqelGeneratorNameFmt =
    "'%s' is not a valid generator name (min. length 1, '$' is a reserved first character";
// Takes one string, the name of the table that is in use.
inline constexpr std::string_view SqelTableInUseFmt = "The table %s is in use";

// Locks
inline constexpr std::string_view SqelTransactionLockErr = "A transaction lock could not be obtained";
// Unlike the table and record locks below, this text refers to the lock file, not to a table or a
// record.
inline constexpr std::string_view SqelLckFileLockErr = "A lock could not be obtained on the lock file";
inline constexpr std::string_view SqelRecordLockErr = "A lock could not be obtained on the record";
inline constexpr std::string_view SqelTableWriteLockErr = "A write lock could not be obtained on the table";
inline constexpr std::string_view SqelTableReadLockErr = "A read lock could not be obtained on the table";

// Security and login
inline constexpr std::string_view SqelPWordExpired = "The password has expired";
// A heading text, followed by three label texts that each end in a colon.
inline constexpr std::string_view SqelLoginPrompt = "Database Login";
inline constexpr std::string_view SqelUsernameLabel = "User name:";
inline constexpr std::string_view SqelPasswordLabel = "User Password:";
// The label reads "Database Password:", although the constant is named for a master key.
inline constexpr std::string_view SqelMasterKeyLabel = "Database Password:";

// Tables, fields and indexes
inline constexpr std::string_view SqelTableNotFound = "Table not found";
inline constexpr std::string_view SqelTableExists = "Table already exists";
inline constexpr std::string_view SqelFieldNotFound = "Field not found";
inline constexpr std::string_view SqelDuplicateField = "Field already exists";
inline constexpr std::string_view SqelDuplicateIndex = "Index already exists";
inline constexpr std::string_view SqelIndexNotFound = "Index not found";
// The same wording as SqelIndexNotFound, followed by a blank and one string. Format with "ByName"
// gives "Index not found ByName".
inline constexpr std::string_view SqelFmtIndexNotFoundError = "Index not found %s";
inline constexpr std::string_view SqelTableOrFieldNotFound = "Table and/or field not found";
inline constexpr std::string_view SqelIndexFieldOutOfRange =
    "The specified index field count is out of range";
// Starts with a blank and has no subject, so it reads as a sentence only after a name. "Qty"
// followed by this text gives "Qty is not a valid index field for this index".
inline constexpr std::string_view SqelMDetFldError = " is not a valid index field for this index";
inline constexpr std::string_view SqelMastDetError = "Master-detail error";
inline constexpr std::string_view SqelNoIndexColumnsSpecified = "No index columns specified";

// Parameters
inline constexpr std::string_view SQelInvalidVersion = "Parameter data version is invalid";
// This text is about a named parameter that is missing. SqelParamNotFound below is about a name
// that was expected in the text.
inline constexpr std::string_view SQelParameterNotFound = "Parameter not found";
inline constexpr std::string_view SqelParamNotFound = "Parameter name expected but none found";
inline constexpr std::string_view SqelParamsNotSupported = "Parameters are not supported";

// SQL statements
inline constexpr std::string_view SqelEmptySQLStatement = "SQL statment is empty";
inline constexpr std::string_view SqelUnrecognizedSQLStatement = "Unrecognised SQL statement type";
// The text in parentheses points to ExecSQL as the way to run a statement that cannot be opened.
// The next text covers the opposite case.
inline constexpr std::string_view SqelSQLStatmentCannotbeOpened =
    "SQL statement cannot be opened (execute by ExecSQL)";
inline constexpr std::string_view SqelSQLStatmentCannotbeExecuted =
    "SQL statement cannot be executed by ExecSQL";
inline constexpr std::string_view SqelSelectTokenMissing = "Missing select token";
inline constexpr std::string_view SqelMissingTableReference = "Syntax error. Expected table name";
inline constexpr std::string_view SqelMissingOnToken = "Missing ON token";
inline constexpr std::string_view SqelMissingColumnSpecifier = "Column specification is missing";
// This text and the next one start with a lower-case letter, unlike most other texts here.
inline constexpr std::string_view SqelColumnNameMissingErr = "missing column name descriptor";
inline constexpr std::string_view SqelColumnNameErr = "invalid column name descriptor";
inline constexpr std::string_view SqelInsertStatmentSyntaxError = "Insert statement syntax is incorrect";
inline constexpr std::string_view SqelNoInsertColumnsSpecified = "No insert columns were specified";
inline constexpr std::string_view SqelInsertColumnsCountMismatch =
    "Number of insert columns does not match number of insert values";
inline constexpr std::string_view SqelUpdateStatmentSyntaxError = "Update statement syntax is incorrect";
inline constexpr std::string_view SqelUpdateMissingColumnReference =
    "Update statement missing column reference";
inline constexpr std::string_view SqelMissingAssignmentToken = "Missing assignment (=) token";
inline constexpr std::string_view SqelDeleteStatmentSyntaxError = "Delete statement syntax is incorrect";
inline constexpr std::string_view SqelInvalidCreateStatement = "Create statment is invalid";
inline constexpr std::string_view SqelInvalidAlterTableStatement = "Alter table statment is invalid";
inline constexpr std::string_view SqelInvalidDropStatement = "Drop statment is invalid";
inline constexpr std::string_view SqelDataTypeInvalid = "Data type is invalid";
inline constexpr std::string_view SqelDataTypeUnknown = "Unknown Datatype";
inline constexpr std::string_view SqelDataTypeSpecErr = "Data type length/precision not specified";
inline constexpr std::string_view SqelDataypeScaleErr = "Data type scale invalid";
inline constexpr std::string_view SqelGroupByColumnNotFound = "Group By column not found";
inline constexpr std::string_view SqelNonAggColumnNotInGroupBy =
    "Output column must be specified in Group By clause";
inline constexpr std::string_view SqelGroupByTerminateErr = "Group By clause incorrectly terminated";
inline constexpr std::string_view SqelNoGroupByClause = "No group by clause was specified";
// States the rule for the having clause: its fields must also appear in the result set.
inline constexpr std::string_view SqelHavingFieldNotInResult =
    "Fields specified in having clause must appear in the result set";
// Takes one string, the column name, which appears after ": ".
inline constexpr std::string_view SqelHavingColumnNotFoundFmt = "Column name in having clause not found: %s";
inline constexpr std::string_view SqelOrderByTerminateErr = "Order By clause incorrectly terminated";
// Covers an order-by column given by number. The next text covers a named column that is missing
// from the result set.
inline constexpr std::string_view SqelOrderByColumnIndexOutOfRange = "Order by column number is out of range";
inline constexpr std::string_view SqelOrderByColumnNotPresent =
    "Order by column not found (Order By columns must be in result set)";
inline constexpr std::string_view SqelUnionStatementIncorrectlyTerminated =
    "Union statement was incorrectly terminated";
inline constexpr std::string_view SqelUnionColumnCountError = "Union statement column counts do not match";
inline constexpr std::string_view SqelUnionResultSetFailed = "Union result set could not be created";
inline constexpr std::string_view SqelSelectDistinctInvalidColumnType =
    "The column is not a valid data type for DISTINCT queries";
inline constexpr std::string_view SqelSelectDistinctMaxColsLimit =
    "Result set colummn count exceeds DISTINCT query limit";
// Takes one integer, the limit on the size of the result set that was passed.
inline constexpr std::string_view SqelResultSetLimitExceededFmt = "Result set limit of %d has been exceeded";
inline constexpr std::string_view SqelAggFuncDataError = "Aggregate column data conversion error";

// Expressions
inline constexpr std::string_view SqelEmptyExpr = "Expression is empty";
inline constexpr std::string_view SqelInvalidToken = "Invalid token";
inline constexpr std::string_view SqelExprTerminatedIncorrectly = "Expression incorrectly terminated";
inline constexpr std::string_view SqelExprNoRParenOrComma = "Missing Right Parenthesis or comma";
inline constexpr std::string_view SqelLParenMissing = "Missing Left Parenthesis";
inline constexpr std::string_view SqelRParenMissing = "Missing Right Parenthesis";
inline constexpr std::string_view SqelExprTypeMismatch = "Expression data types do not match";
inline constexpr std::string_view SqelExprArithNotSupported = "Arithmetic operators not supported";
inline constexpr std::string_view SqelExprSubqueriesNotSupported = "Subqueries are not supported";
inline constexpr std::string_view SqelExprBadScope = "Scope is invalid";
inline constexpr std::string_view SqelTypeConversionErr = "Cannot convert type";
inline constexpr std::string_view SqelEmptyINList = "IN list is empty";
inline constexpr std::string_view SqelBetweenPredErr = "missing AND operator in between predicate";
// Covers both spellings of the function's arguments, the FROM keyword and a comma.
inline constexpr std::string_view SqelSUBSTRINGInvalid = "Missing FROM or COMMA token in SUBSTRING function";
inline constexpr std::string_view SqelCharExprInvalidExprDataType =
    "Character value expression return type is invalid";
inline constexpr std::string_view SqelMissingASOperatorInCASTExpr = "Missing AS operator in Cast expression";
inline constexpr std::string_view SqelMissingFROMinEXTRACTExpr =
    "Missing FROM operator in Extract expression";
inline constexpr std::string_view SqelInvalidFieldinEXTRACTExpr =
    "Invalid extract field in EXTRACT expression";
inline constexpr std::string_view SqelInvalidValeExprInEXTRACTExpr =
    "Extract value expression result type is invalid for extract field";

}  // namespace qel
