// The GeoJSON readers' parts: the reference reader that decides every
// document, the fast reader that takes the plainly valid ones, and the
// GeoJSON sequence read in pieces on every core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/table/read_result.h"
#include "io/table/segment_table.h"

namespace io::geojson::detail {

// nlohmann's parser into a DOM of the whole document: slow and memory-hungry,
// but it says exactly what is wrong and where. Whatever the fast reader does
// not take, this one reads or refuses, so its results and messages are the
// GeoJSON reader's.
ReadResult ReadGeoJsonReference(std::string_view text, const std::string& name,
                                const ReadOptions& options);

// The type that holds every value of a field, met one by one: a value's own
// while all agree, else the widest (integer, 64-bit integer, real, text),
// without a subtype. `seen`: whether a value was met before this one.
void WidenFieldType(Field& field, bool& seen, Field::Type type, Field::Subtype subtype);

// A value as its field's final type holds it: an integer of a real field as
// a double, a number of a text field as its text.
void ToFieldType(FieldValue& value, Field::Type type);

// The CRS code ("EPSG:25832") that a "crs" member's name gives, either
// "urn:ogc:def:crs:AUTHORITY:[VERSION]:CODE" or "AUTHORITY:CODE"; empty
// unless it is an authority's plain name and a code, nothing a CRS library
// would fetch or open.
std::string CrsCodeOfName(std::string_view name);

// What the fast reader makes of one document, before documents (the pieces
// of a sequence) are put together: the table without the fields' values, and
// per feature of the table its properties as (column, value) in the order
// written, so that pieces with their own columns can be joined exactly.
struct GeoJsonPart {
  SegmentTable table;
  std::vector<bool> fieldSeen;  // per field: whether a value other than null was met
  std::vector<std::pair<std::uint32_t, FieldValue>> cells;
  std::vector<std::size_t> firstCell;  // per feature of the table, into `cells`
  SkippedGeometries skipped;
  std::size_t features = 0;  // of the collection, with or without lines
};

// Whether the fast reader is built in (not in the WebAssembly build, which
// reads every document with the reference reader).
bool HasFastGeoJsonReader();

// What a part's text is: a whole document, or a JSON array of the Features
// of a FeatureCollection (a piece of its "features"), numbered from 0.
enum class GeoJsonText { kDocument, kFeatures };

// Reads `text` into `part`, or returns false for anything but a plainly valid
// document whose every rule holds: the reference reader then decides.
bool ReadGeoJsonPart(std::string_view text, const ReadOptions& options, GeoJsonPart& part,
                     GeoJsonText kind = GeoJsonText::kDocument);

// Reads parts one after another as ReadGeoJsonPart does, keeping the parser's
// memory and the text's padded copy from one part to the next: a thread that
// reads many pieces has their memory mapped once, not once a piece.
class GeoJsonPartReader {
 public:
  GeoJsonPartReader();
  ~GeoJsonPartReader();
  GeoJsonPartReader(const GeoJsonPartReader&) = delete;
  GeoJsonPartReader& operator=(const GeoJsonPartReader&) = delete;

  // The text made of `texts` one after the other.
  bool read(std::initializer_list<std::string_view> texts, const ReadOptions& options,
            GeoJsonPart& part, GeoJsonText kind = GeoJsonText::kDocument);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The parts as one document's result, in order: the features numbered on
// from one part to the next, the fields' types settled over all of them.
ReadResult JoinGeoJsonParts(std::vector<GeoJsonPart>& parts);

// A FeatureCollection read in pieces of about `pieceBytes` (0: enough pieces
// for every thread, none for a small document) on every core, cut between two
// Features of "features"; false when it cannot be cut or a piece is not
// plainly valid, and the caller reads it whole.
bool ReadGeoJsonCollectionInPieces(std::string_view text, const ReadOptions& options,
                                   std::size_t pieceBytes, ReadResult& result);

// A GeoJSON sequence (one Feature a line, or RFC 8142's record separators) as
// the FeatureCollection of its features: a comma goes between two values at
// the top level, a record separator becomes a blank. Messages then name a
// feature by its place, features[N], counted from 0.
std::string CollectionOfSequence(std::string_view text);

// The sequence read in pieces of about `pieceBytes` (0: enough pieces for
// every thread), the same as the reader of its collection.
ReadResult ReadGeoJsonSequence(std::string_view text, const std::string& name,
                               const ReadOptions& options, std::size_t pieceBytes = 0);

}  // namespace io::geojson::detail
