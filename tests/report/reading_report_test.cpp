// The report of a reading: DecodeDump and ReportText give, for any bytes and
// any model choice, the verdict and the text of the capture-and-listing path
// the window's report takes (store, listing in place, report text).

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "acquisition/frame_check.h"
#include "acquisition/panel_model.h"
#include "acquisition/reading.h"
#include "dumpgen/dump_builder.h"
#include "report/catalogue.h"
#include "report/listing.h"
#include "report/report_lines.h"

namespace kelvo {
namespace {

// A generated dump with the name its test runs under.
struct DumpCase {
  std::string name;
  std::vector<Byte> bytes;
};

void PrintTo(const DumpCase& c, std::ostream* os) {
  *os << c.name << " (" << c.bytes.size() << " bytes)";
}

// Builds the inputs in two groups: dumps from BuildDump in chosen shapes, then random bytes that
// no panel need ever send, so that both paths must also agree on malformed data.
std::vector<DumpCase> GeneratedDumps() {
  std::vector<DumpCase> cases;
  struct {
    int events, wrapAt, lastCode;
    TrailerKind trailer;
    std::size_t length;
  } shapes[] = {
      {0, -1, 52, TrailerKind::None, 0},
      {1, -1, 52, TrailerKind::None, 0},
      {20, -1, 117, TrailerKind::None, 4097},
      {511, -1, 121, TrailerKind::GoodChecksum, 0},
      {512, -1, 255, TrailerKind::None, 0},
      {512, 2, 255, TrailerKind::BadChecksum, 0},
      {512, 200, 121, TrailerKind::GoodChecksum, 0},
      {512, 511, 52, TrailerKind::Zero, 0},
      {512, 300, 117, TrailerKind::None, 4100},
      {512, 300, 255, TrailerKind::BadChecksum, 4106},
      {300, -1, 255, TrailerKind::None, 2000},
  };
  for (const auto& s : shapes) {
    DumpOptions o;
    o.events = s.events;
    o.wrapAt = s.wrapAt;
    o.lastCode = s.lastCode;
    o.trailer = s.trailer;
    o.length = s.length;
    o.start = DumpTime{79, 12, 31, 23, 50, 0};  // crosses 2079 -> 1980 in the text
    const std::vector<Byte> dump = BuildDump(o);
    // The name must be unique and free of '-', hence "unwrapped" for a wrapAt of -1. The trailer
    // kind is not part of it, so two shapes that differ in nothing but the trailer and have the
    // same size would clash.
    cases.push_back(
        {"events" + std::to_string(s.events) +
             (s.wrapAt < 0 ? std::string("_unwrapped") : "_wrap" + std::to_string(s.wrapAt)) +
             "_codes" + std::to_string(s.lastCode) + "_len" + std::to_string(dump.size()),
         dump});
  }
  // Arbitrary bytes, and arbitrary records under pass markers that split the
  // ring at random places (with empty slots and nibbles above 9).
  std::mt19937 random(9);
  // The seed is fixed, so a failing case comes back on the next run. All cases draw from one
  // sequence: an added or removed draw changes the bytes of every case after it.
  std::uniform_int_distribution<int> byte(0, 255);
  // Cases 0, 3, 6 and 9 have the size of a whole frame, the others that of the ring alone. The odd
  // ones get pass markers, so both sizes occur with and without them.
  for (int k = 0; k < 12; ++k) {
    std::vector<Byte> dump(k % 3 == 0 ? kFrameBytes : kRingBytes);
    for (Byte& b : dump) b = static_cast<Byte>(byte(random));
    if (k % 2 == 1) {
      // An even row from 0 to 510. With 0 no row gets marker 3.
      const std::size_t split = static_cast<std::size_t>(byte(random)) * 2;
      for (std::size_t r = 0; r < kRingRecords; ++r) {
        // Behind the split about one row in eight (32 of 256) gets marker 0 instead of 4. When
        // that hits row 511, the ring counts as not wrapped in spite of the split.
        dump[r * kRecordBytes + kPassMarker] = r < split ? 3 : (byte(random) < 32 ? 0 : 4);
        // About 40 of 256 rows are made empty, so that the numbering has to skip slots on either
        // side of the split.
        if (byte(random) < 40) dump[r * kRecordBytes + kCodeByte] = 0;
      }
    }
    cases.push_back({"random" + std::to_string(k), dump});
  }
  return cases;
}

const std::optional<PanelModel> kEveryChoice[] = {std::nullopt, PanelModel::Kelvo7100,
                                                  PanelModel::Kelvo7200, PanelModel::Kelvo7300,
                                                  PanelModel::Kelvo7400};

class ReadingReportTest : public ::testing::TestWithParam<DumpCase> {};

// Runs the same bytes through both paths: CaptureBytes, BuildListing and AppendReportText on one
// side, DecodeDump and ReportText on the other. Every dump is tried with no model and with each
// model.
TEST_P(ReadingReportTest, SameVerdictAndTextAsTheStoreAndListingPath) {
  const std::vector<Byte>& bytes = GetParam().bytes;
  for (const auto model : kEveryChoice) {
    SCOPED_TRACE(model ? std::string(Traits(*model).name) : std::string("no model"));
    // Fresh for every model, because BuildListing reorders the store and a later round must not
    // start from turned rows.
    ReceiveBuffer buffer;
    TRecordStore store;
    ScratchTable scratch;
    TEventListing listing;
    // The capture takes a selector position, with -1 for no model, while the report text takes the
    // code from ModelCode. The two are different numberings and must not be swapped.
    const CaptureVerdict v = CaptureBytes(bytes, buffer, store, model ? SelectorIndex(*model) : -1);
    BuildListing(store, scratch, listing);
    std::string expected;
    AppendReportText(expected, ModelCode(model), listing);

    const Reading reading = DecodeDump(bytes, model);
    EXPECT_EQ(reading.Complete(), v.frameComplete);
    EXPECT_EQ(reading.verdict == Verdict::ChecksumFailure, v.checksumFailure);
    EXPECT_EQ(reading.checksum.tested, v.checksumTested);
    EXPECT_EQ(reading.checksum.computed, v.checksumComputed);
    EXPECT_EQ(reading.checksum.received, v.checksumFound);
    // Fatal, since the loop below indexes both lists by this count.
    ASSERT_EQ(reading.events.size(), listing.count);
    for (std::size_t i = 0; i < listing.count; ++i) {
      // The reading holds its events oldest first, the listing newest first. With 512 entries,
      // entry 0 is compared with events[511], and both carry number 512.
      const Event& e = reading.events[listing.count - 1 - i];
      ASSERT_EQ(e.record, listing.entries[i]) << "entry " << i;
      ASSERT_EQ(e.number, listing.Number(i)) << "entry " << i;
    }
    EXPECT_EQ(ReportText(reading), expected);
    // The reading keeps the input unchanged, also where it is too short or too long for a frame.
    EXPECT_EQ(reading.raw, bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Dumps, ReadingReportTest, ::testing::ValuesIn(GeneratedDumps()),
                         [](const auto& info) { return info.param.name; });

// One reading decoded without a model serves all models: the model matters only when the text is
// asked for. Codes up to 255 are used so that codes beyond a model's own last one are compared
// too.
TEST(ReadingReport, EventTextIsTheCatalogueTextOfTheModel) {
  DumpOptions o;
  o.events = 512;
  o.lastCode = 255;
  const Reading reading = DecodeDump(BuildDump(o), std::nullopt);
  for (const PanelModel model : kAllPanelModels) {
    const TEventCatalogue& catalogue = TEventCatalogue::ForModel(Traits(model).code);
    // Compares addresses: both ways must lead to the same catalogue object, not to an equal copy.
    EXPECT_EQ(&CatalogueFor(model), &catalogue);
    for (const Event& e : reading.events) {
      ASSERT_EQ(EventText(e, model), catalogue.Text(e.Code())) << int{e.Code()};
      // A report line puts the date right behind this text, so a text of another length would
      // shift the date column.
      ASSERT_EQ(EventText(e, model).size(), kEventTextBytes);
    }
  }
}

// The last event code and the model name are kept both in the model table and in the catalogue; a
// change to one alone fails here. "zdarzenia" is Polish for events.
TEST(ReadingReport, ModelTableAgreesWithTheCatalogues) {
  for (const PanelModel model : kAllPanelModels) {
    const PanelModelTraits& t = Traits(model);
    EXPECT_EQ(CatalogueFor(model).LastCode(), t.lastEventCode) << t.name;
    EXPECT_NE(CatalogueFor(model).Header().find(std::string(t.name) + " - zdarzenia"),
              std::string::npos)
        << t.name;
  }
}

TEST(ReadingReport, EmptyReadingGivesTheHeadersOnly) {
  const std::string column = std::string(ColumnHeader()) + "\r\n";
  EXPECT_EQ(ReportText(DecodeDump({}, std::nullopt)), column);
  // A ring of zero bytes holds only empty slots, so it gives no event lines, just as no bytes at
  // all do. The catalogue header comes first only when a model is chosen.
  EXPECT_EQ(ReportText(DecodeDump(std::vector<Byte>(kRingBytes, 0), PanelModel::Kelvo7200)),
            CatalogueFor(PanelModel::Kelvo7200).Header() + "\r\n" + column);
}

}  // namespace
}  // namespace kelvo
