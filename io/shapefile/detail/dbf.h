// A .dbf's fields and records, decoded to field values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "io/table/segment_table.h"

namespace io::shapefile::detail {

class DbfTable {
 public:
  // Reads the header and field descriptors; `cpg` is the .cpg's text.
  DbfTable(std::string_view bytes, std::string_view cpg, std::string name);

  const std::vector<Field>& fields() const { return fields_; }
  std::size_t records() const { return records_; }
  // The values of record `record`, by field.
  ValueRow row(std::size_t record);
  // What the decoding has to say, once every record is read.
  std::vector<std::string> warnings() const;

 private:
  enum class Encoding { kUtf8, kLatin1, kWindows1252 };
  struct Column {
    char type;
    std::size_t offset;
    std::size_t length;
    int decimals;
  };
  std::string decode(std::string_view bytes);

  std::string_view bytes_;
  std::string name_;
  std::vector<Field> fields_;
  std::vector<Column> columns_;
  std::size_t records_ = 0;
  std::size_t headerLength_ = 0;
  std::size_t recordLength_ = 0;
  Encoding encoding_ = Encoding::kUtf8;
  std::string unknownEncoding_;
  std::size_t notText_ = 0;
};

}  // namespace io::shapefile::detail
