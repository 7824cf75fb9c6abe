// The request's noding and polygon options: their rules and messages, by
// name as the bindings set them, and what each output format can hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/join_request.h"

namespace {

using io::JoinRequest;
using io::OptionValue;
using Noding = JoinRequest::Noding;

// One option as a binding would pass it: the name in whatever spelling the caller uses, and a
// value that carries its own kind, so a test can pair a name with a wrong kind.
struct Setting {
  const char* name;
  OptionValue value;
};

// Settings go onto a default request one by one, in list order, through SetOption alone. Validate
// is not called, so options that conflict can be put together here and the test picks which check
// has to refuse them.
JoinRequest RequestOf(const std::vector<Setting>& settings) {
  JoinRequest request;
  for (const Setting& setting : settings) io::SetOption(request, setting.name, setting.value);
  return request;
}

TEST(JoinRequest, NodeAndPolygonOptionsAreSetByName) {
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    Noding node;
    bool polygons;
    bool keepLines;
  };
  // The node rows cover three kinds of value: true gives kEnds, while false, "none" and a
  // monostate all give kNone. The last two rows set the same members through keep_lines, keepLines
  // and a capital P, so the spelling of a name must not matter.
  const Case cases[] = {
      {"nothing", {}, Noding::kNone, false, false},
      {"node true is at ends", {{"node", true}}, Noding::kEnds, false, false},
      {"node false", {{"node", false}}, Noding::kNone, false, false},
      {"node crossings", {{"node", std::string("crossings")}}, Noding::kCrossings, false, false},
      {"node none", {{"node", std::string("none")}}, Noding::kNone, false, false},
      {"node None", {{"node", std::monostate{}}}, Noding::kNone, false, false},
      {"polygons with the lines, spelt as Python does",
       {{"polygons", true}, {"keep_lines", true}},
       Noding::kNone,
       true,
       true},
      {"spelt as JavaScript does",
       {{"keepLines", true}, {"Polygons", true}},
       Noding::kNone,
       true,
       true},
  };
  for (const Case& c : cases) {
    const JoinRequest request = RequestOf(c.settings);
    EXPECT_EQ(request.node, c.node) << c.name;
    EXPECT_EQ(request.polygons, c.polygons) << c.name;
    EXPECT_EQ(request.keepLines, c.keepLines) << c.name;
    EXPECT_NO_THROW(request.Validate()) << c.name;
  }
}

TEST(JoinRequest, NodeValuesOfTheWrongKindOrNameAreRefused) {
  JoinRequest request;
  // The integer 1 must not pass for true: the kind of the value decides, not its truth.
  EXPECT_THROW(io::SetOption(request, "node", std::int64_t{1}), io::OptionTypeError);
  EXPECT_THROW(io::SetOption(request, "polygons", std::string("yes")), io::OptionTypeError);
  try {
    io::SetOption(request, "node", std::string("ends and crossings"));
    FAIL() << "no error";
  } catch (const io::OptionTypeError&) {
    // This handler stands before the one for RequestError so that an error of the wrong kind is
    // told apart first. An unknown word is a bad value of a good kind, so it has to arrive as a
    // RequestError.
    FAIL() << "a text is of the right kind";
  } catch (const io::RequestError& error) {
    EXPECT_STREQ(error.what(),
                 "node must be \"none\", \"ends\" or \"crossings\", not ends and crossings");
  }
}

// Each refusal names the options by their plain names.
TEST(JoinRequest, PolygonsRefuseWhatAFaceCannotHave) {
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    const char* message;  // what() begins so
  };
  const Case cases[] = {
      {"directed",
       {{"polygons", true}, {"directed", true}},
       "polygons cannot be given with directed"},
      {"split at junctions",
       {{"polygons", true}, {"split-at-junctions", true}},
       "polygons cannot be given with split-at-junctions"},
      {"provenance",
       {{"polygons", true}, {"provenance", true}},
       "polygons cannot be given with provenance"},
      {"the lines without polygons", {{"keep-lines", true}}, "keep-lines is for polygons"},
  };
  for (const Case& c : cases) {
    // Built outside the try, since the conflict must get past SetOption and be found by Validate.
    // An error thrown here fails the test instead of counting as the refusal.
    const JoinRequest request = RequestOf(c.settings);
    try {
      request.Validate();
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const io::RequestError& error) {
      // With a start position of 0, rfind can match at the very beginning or not at all, so this
      // tests for a prefix and leaves the rest of the message free.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u)
          << c.name << ": " << error.what();
    }
  }
  // Noding goes with every join option.
  EXPECT_NO_THROW(RequestOf({{"node", std::string("crossings")},
                             {"directed", true},
                             {"split-at-junctions", true},
                             {"provenance", true}})
                      .Validate());
}

// A binding's join presents lines: it refuses polygons and names the call
// that builds them.
TEST(JoinRequest, ACallOfLinesRefusesPolygons) {
  // The argument is the name of the call to recommend, used in the message when polygons are set.
  // Noding alone still yields lines and passes.
  EXPECT_NO_THROW(RequestOf({{"node", true}}).ExpectLines("polygonize"));
  try {
    RequestOf({{"polygons", true}}).ExpectLines("polyjoin.polygonize");
    FAIL() << "no error";
  } catch (const io::RequestError& error) {
    EXPECT_STREQ(error.what(),
                 "polygons: this call joins lines; polyjoin.polygonize builds polygons");
  }
}

TEST(JoinRequest, EveryWrittenFormatHoldsPolygonsAndAShapefileNoLinesBesideThem) {
  JoinRequest polygons = RequestOf({{"polygons", true}});
  JoinRequest withLines = RequestOf({{"polygons", true}, {"keep-lines", true}});
  for (const io::FormatInfo& info : io::Formats()) {
    // A format with no write route can be read but not written, so there is no output for the
    // options to fit.
    if (info.write == io::Route::kNone) continue;
    EXPECT_NO_THROW(polygons.ValidateFor(info.format)) << info.name;
    if (info.format == io::Format::kShapefile) {
      EXPECT_THROW(withLines.ValidateFor(info.format), io::RequestError);
    } else {
      EXPECT_NO_THROW(withLines.ValidateFor(info.format)) << info.name;
    }
  }
  try {
    withLines.ValidateFor(io::Format::kShapefile);
  } catch (const io::RequestError& error) {
    // Looks for part of the message, the formats offered instead, so the wording around it may
    // change.
    EXPECT_NE(std::string(error.what()).find("write csv, wkt, geojson"), std::string::npos)
        << error.what();
  }
}

}  // namespace
