// Datasets in Python: the one dataset model (io::SegmentTable) read from a
// file's bytes or built from arrays and columns, joined through the one join
// (io::RunJoin) with group-by fields, kept attributes and collections, and
// written in any of the tool's native formats.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "io/join_request.h"
#include "io/table/read_result.h"
#include "io/table/segment_table.h"

namespace polyjoin_python {

// A dataset as Python holds it: the table, shared with the joins made of it.
struct Dataset {
  std::shared_ptr<io::SegmentTable> table = std::make_shared<io::SegmentTable>();
  std::string name;
  std::string skipped;
  std::vector<std::string> warnings;
};

// A joined dataset; the table is shared with the dataset it came from, whose
// M values the join may have moved to the ends that give vertices their M.
struct Joined {
  std::shared_ptr<io::SegmentTable> table;
  std::shared_ptr<io::JoinedDataset> joined;
};

// The Dataset of what a reader gave, named `name`.
Dataset DatasetOfRead(io::ReadResult&& read, const std::string& name);

void BindDatasets(pybind11::module_& m);

}  // namespace polyjoin_python
