// The dBase table storage: the data module DM and its table component DBF.
//
//   TXBase::SetTableName / TableName   the table-name rule
//   TXBase::WriteRecords               records into the dBase III table
//   TXBase::ReadRecords                the table's live rows as records
//   TDM / DM                           the data module holding DBF
//   TXBase::CheckWritable              whether WriteRecords could write the table
//   ResetDM                            DM back to its design-time state (tests)
//   DbaseError                         every failure of the storage: the
//                                      table's path and the reason
//
// A table is read whole and written whole: the new file is built in memory
// and replaces the old one atomically, so a failure leaves the table as it
// was. Record bytes pass unchanged (Windows-1250). On POSIX a "\" in the
// table name is taken as "/" when the file is opened.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_error.h"

class DbaseError : public FileError {
 public:
  using FileError::FileError;
};

class TXBase {
 public:
  // Design-time properties. While Active is true the table name is fixed;
  // the other three are kept for the data module's design and change nothing
  // here.
  bool Active = false;
  bool AutoUpDate = true;
  bool DebugErr = false;
  bool Deleted = false;

  // Bytes of value 32 or less are removed from both ends, the rest is cut to
  // 255 bytes; an empty name becomes "WORK.DBF", and a name with no "."
  // anywhere gets ".DBF" appended (again cut to 255 bytes). Ignored while
  // Active is true.
  void SetTableName(std::string_view name);
  const std::string& TableName() const { return tableName_; }

  // Each record is split at the separator byte into the table's fields.
  //
  // An existing table keeps its structure; with overwrite exactly 1 its rows
  // (deleted ones too) are replaced by the records, otherwise the records are
  // appended. Character fields are padded with blanks or cut to their width;
  // numeric (N, F) fields take a number (optional sign, digits, optional
  // decimal point), blanks around it removed, right-aligned, as given with no
  // rounding; date (D) fields take eight digits YYYYMMDD and logical (L)
  // fields one of "YyNnTtFf?". A value that does not fit its field, and any
  // value of another field type (memo and the like), leaves the field blank.
  // Missing values are blank, values beyond the table's fields are dropped.
  //
  // A table that does not exist is created with character fields
  // POLE1..POLEk, k the most fields any record has (at least 1), each as
  // wide as its longest value (1 to 254; longer values are cut). More than
  // 128 fields or records longer than 4000 bytes, the limits of dBase III,
  // are refused.
  //
  // Throws DbaseError when there is no table name, the existing table cannot
  // be read or is not a sound dBase III table, or the file cannot be written.
  void WriteRecords(const std::vector<std::string>& records, char separator,
                    std::int32_t overwrite);

  // The rows not marked deleted, in file order, each one's fields joined
  // with the separator. Trailing blanks (and NUL padding) of every field are
  // cut; numeric fields also lose the leading blanks of their alignment.
  // Throws DbaseError when there is no table name, the file cannot be read,
  // or it is not a sound dBase III table.
  std::vector<std::string> ReadRecords(char separator) const;

  // Throws DbaseError when WriteRecords would fail before it gets to the
  // records: no table name, an existing table that cannot be read or is not
  // a sound one, or a file that cannot be written. Writes nothing.
  void CheckWritable() const;

 private:
  std::string tableName_;
};

class TDM {
 public:
  TXBase DBF;
};

extern TDM DM;

void ResetDM();
