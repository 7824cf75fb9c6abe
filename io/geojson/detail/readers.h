// The GeoJSON reader's parts: the translator of a parsed document into the
// table, the pieces of a large collection and of a sequence read on every
// core, and where the text is not JSON, the message that says where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/table/read_result.h"
#include "io/table/segment_table.h"

namespace io::geojson::detail {

// Arrays and objects inside one another in the whole document: enough for
// every geometry collection the reader takes (two levels each) and for any
// property value real data has, and few enough that no copy or dump of the
// document, each recursive, runs off the stack of any thread.
constexpr std::size_t kGeoJsonMaxDepth = 256;

// The input that a document was made from, where it is not the document
// itself (a sequence made a collection), so that a message names the place
// in the input: `offsetOf` gives the input's offset of a document's offset,
// and the document's own nesting around the input's values does not count
// toward the limit.
struct JsonSource {
  std::string_view input;
  std::function<std::size_t(std::size_t)> offsetOf;
  std::size_t addedDepth = 0;
};

// nlohmann's parser over the text: throws an InputError that says what is
// wrong and where ("NAME:LINE:COLUMN: invalid JSON: ..."; a NUL byte, a
// number past a double, nesting past kGeoJsonMaxDepth; "NAME: PATH:
// duplicate key" for a repeated key that decides the geometry), the first in
// the text, its place in `source` where given; else returns, with the
// document in `dom` unless it is null.
void ParseJsonOrFail(std::string_view text, const std::string& name, nlohmann::ordered_json* dom,
                     const JsonSource* source = nullptr);

// The whole document: parsed by simdjson where it is built in and takes the
// text (`withSimdjson` false: never, as in the WebAssembly build), else by
// nlohmann's parser, and translated into the table by the one translator.
ReadResult ReadGeoJsonDocument(std::string_view text, const std::string& name,
                               const ReadOptions& options, bool withSimdjson = true,
                               const JsonSource* source = nullptr);

// The type that holds every value of a field, met one by one: a value's own
// while all agree, else the widest (integer, 64-bit integer, real, text),
// without a subtype. `seen`: whether a value was met before this one.
void WidenFieldType(Field& field, bool& seen, Field::Type type, Field::Subtype subtype);

// A value as its field's final type holds it: an integer of a real field as
// a double, a number of a text field as its text.
void ToFieldType(FieldValue& value, Field::Type type);

// What the translator makes of one document, before documents (the pieces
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

// Whether simdjson is built in (not in the WebAssembly build, which reads
// every document whole with nlohmann's parser).
bool HasFastGeoJsonReader();

// What a part's text is: a whole document, or a JSON array of the Features
// of a FeatureCollection (a piece of its "features"), numbered from 0.
enum class GeoJsonText { kDocument, kFeatures };

// Reads `text` into `part` with simdjson, or returns false for anything but a
// plainly valid document whose every rule holds and that repeats no key: the
// document is then read whole, which decides.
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
// the top level, a record separator between them becomes a blank (inside a
// string it stays, a control byte that JSON refuses). Messages then name a
// feature by its place, features[N], counted from 0.
std::string CollectionOfSequence(std::string_view text);

// The offset in the sequence `text` of the byte at `offset` of its
// collection; for a byte the collection adds, that of the next byte of the
// sequence.
std::size_t SequenceOffsetOf(std::string_view text, std::size_t offset);

// The sequence read in pieces of about `pieceBytes` (0: enough pieces for
// every thread), the same as the reader of its collection.
ReadResult ReadGeoJsonSequence(std::string_view text, const std::string& name,
                               const ReadOptions& options, std::size_t pieceBytes = 0);

}  // namespace io::geojson::detail
