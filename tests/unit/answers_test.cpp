#include "link/answers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "link/primitives.h"
#include "support/sim_platform.h"

namespace {

// Reads return at once with what has arrived, so the clock moves by the
// reader's own polls and waits.
constexpr CommTimeouts kAnswerReadTimeouts{kMaxDword, 0, 0, 5, 50};
constexpr int kAnswerBaud = 115200;
// Idle limits as the transfers use them: a record's and a reply long enough
// to hear an answer 3 s late.
constexpr std::int32_t kShortIdle = 10;
constexpr std::int32_t kLongIdle = 200;

class AnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlatform(&sim);
    port.SetCommTimeouts(kAnswerReadTimeouts);
  }
  void TearDown() override { SetPlatform(nullptr); }

  SimPlatform sim;
  SimPort port{sim};
  LineReader reader{port, kAnswerBaud};
  std::atomic<bool> stop{false};
};

bool AnswerWord(const std::string& line) { return line == "ACK" || line == "NAK" || line == "FULL"; }

}  // namespace

TEST(WholeLines, OnlyLinesEndedByACrCount) {
  EXPECT_EQ(WholeLines(""), std::vector<std::string>{});
  EXPECT_EQ(WholeLines("ACK"), std::vector<std::string>{});
  EXPECT_EQ(WholeLines("ACK\rNA"), std::vector<std::string>{"ACK"});
  EXPECT_EQ(WholeLines("\rACK\r"), (std::vector<std::string>{"", "ACK"}));
}

TEST_F(AnswersTest, ALineAnswersTheOldestTextAndNothingElseAnswersAtAll) {
  StepAnswers answers;
  answers.TextSent();
  answers.TextSent();
  answers.LineRead("");  // silence, or a lone CR
  EXPECT_EQ(answers.Owed(), 2u);
  answers.LineRead("NAK");
  EXPECT_EQ(answers.Owed(), 1u);
  answers.LineRead("ACK");
  answers.LineRead("ACK");  // more answers than texts owe nothing back
  EXPECT_EQ(answers.Owed(), 0u);
  answers.TextSent();
  EXPECT_EQ(answers.Owed(), 1u);
}

TEST_F(AnswersTest, WhereRefusalsRepeatOnlyTheStepsFirstNakIsCounted) {
  // A frame heard as two lines draws two NAKs: the second may stand for the
  // first frame, and the frame sent since stays owed.
  for (const bool refusalsRepeat : {false, true}) {
    StepAnswers answers(true, refusalsRepeat);
    answers.TextSent();
    answers.LineRead("NAK");
    answers.TextSent();
    answers.LineRead("NAK");
    EXPECT_EQ(answers.Owed(), refusalsRepeat ? 1u : 0u) << refusalsRepeat;
    answers.LineRead("ACK");
    EXPECT_EQ(answers.Owed(), 0u) << refusalsRepeat;
  }
}

TEST_F(AnswersTest, AFirstWindowIsStretchedByTheFirstAnswersLatenessInWholePollsCapped) {
  // The first answer's lateness, from the text's sending; the later ones,
  // which may be counted to the wrong text, do not change it.
  StepAnswers answers;
  answers.TextSent();
  sim.AdvanceTo(sim.NowMs() + 400);
  answers.LineRead("NAK");
  answers.TextSent();
  sim.AdvanceTo(sim.NowMs() + 900);
  answers.LineRead("ACK");
  EXPECT_EQ(answers.FirstLateness(), 400u);
  EXPECT_EQ(StepAnswers().FirstLateness(), 0u);
  const std::uint32_t cap = ReplyWindowMs(kHandshakeIdleLimit);
  StepAnswers late;
  late.TextSent();
  sim.AdvanceTo(sim.NowMs() + cap + 1000);
  late.LineRead("ACK");
  EXPECT_EQ(late.FirstLateness(), cap);

  struct Case {
    std::uint32_t lateness;
    std::uint32_t atLeast, atMost;  // the stretched window, ms
  };
  const std::uint32_t window = ReplyWindowMs(kShortIdle);
  // Exactly one poll's worth later than the window: that poll is added.
  const std::uint32_t onePoll = ReplyWindowMs(kShortIdle + 1) - window;
  for (const Case& c : {Case{0, window, window}, Case{10, window, window},
                        Case{onePoll, window + onePoll, window + onePoll}, Case{400, window + 385, window + 400},
                        Case{5000, window + cap - 16, window + cap}}) {
    const std::uint32_t stretched = ReplyWindowMs(StretchedIdleLimit(kShortIdle, c.lateness));
    EXPECT_GE(stretched, c.atLeast) << c.lateness;
    EXPECT_LE(stretched, c.atMost) << c.lateness;
  }
}

TEST_F(AnswersTest, AnOwedAnswerIsAwaitedAsLateAsTheStepHasShownCappedAndNoLonger) {
  // Two texts at 0; the first answered `firstAt` (its lateness, if the step
  // learns it); the second's answer arrives `offset` ms around its deadline:
  // taken up at firstAt, plus the lateness counted, plus one reply window.
  const std::uint32_t window = ReplyWindowMs(kShortIdle);
  const std::uint32_t cap = ReplyWindowMs(kHandshakeIdleLimit);
  struct Case {
    const char* name;
    bool learnsLateness;
    std::uint32_t firstAt;
    std::uint32_t latenessCounted;
  };
  const Case cases[] = {
      {"on time", true, 0, 0},
      {"late, learnt", true, 400, 400},
      {"late, the handshake learns none", false, 400, 0},
      {"later than the cap", true, 3000, cap},
  };
  for (const Case& c : cases) {
    for (const int offset : {-30, 30}) {
      SimPlatform clock;
      SetPlatform(&clock);
      SimPort line(clock);
      line.SetCommTimeouts(kAnswerReadTimeouts);
      LineReader lines(line, kAnswerBaud);
      StepAnswers answers(c.learnsLateness);
      answers.TextSent();
      answers.TextSent();
      line.Arrive("ACK\r", c.firstAt);
      const std::string first = lines.Read(5, kLongIdle);
      ASSERT_EQ(first, "ACK") << c.name;
      answers.LineRead(first);
      const std::uint64_t deadline = c.firstAt + c.latenessCounted + window;
      line.Arrive("NAK\r", deadline + offset);
      std::vector<std::string> read;
      const std::uint32_t owed = answers.ReadOwed(lines, 5, kShortIdle, &stop, [&](const std::string& l) {
        read.push_back(l);
        return true;
      });
      const std::string label = std::string(c.name) + ", " + std::to_string(offset) + " ms";
      if (offset < 0) {
        EXPECT_EQ(read, std::vector<std::string>{"NAK"}) << label;
        EXPECT_EQ(owed, 0u) << label;
      } else {
        EXPECT_TRUE(read.empty()) << label;
        EXPECT_EQ(owed, 1u) << label;
        // Silence is awaited up to the deadline, not a whole window past it.
        EXPECT_GE(clock.NowMs(), deadline) << label;
        EXPECT_LT(clock.NowMs(), deadline + offset) << label;
      }
    }
  }
  SetPlatform(&sim);
}

TEST_F(AnswersTest, EachOwedAnswerIsDueAfterTheOneBeforeIt) {
  // Three texts at 0, the collector 200 ms over each: the answers come at
  // 200, 400 and 600, each within its own deadline though the last is long
  // past the first text's.
  StepAnswers answers;
  for (int i = 0; i < 3; ++i) answers.TextSent();
  port.Arrive("ACK\r", 200);
  answers.LineRead(reader.Read(5, kLongIdle));
  port.Arrive("NAK\r", 400);
  port.Arrive("ACK\r", 600);
  std::vector<std::string> read;
  EXPECT_EQ(answers.ReadOwed(reader, 5, kShortIdle, &stop,
                             [&](const std::string& l) {
                               read.push_back(l);
                               return true;
                             }),
            0u);
  EXPECT_EQ(read, (std::vector<std::string>{"NAK", "ACK"}));
}

TEST_F(AnswersTest, ReadingOwedAnswersEndsAtOnceOnARefusedAnswerAFailedReadOrAStop) {
  {
    StepAnswers answers;
    for (int i = 0; i < 3; ++i) answers.TextSent();
    port.Arrive("FULL\rACK\r", 10);
    EXPECT_EQ(answers.ReadOwed(reader, 5, kShortIdle, &stop, [](const std::string& l) { return l != "FULL"; }), 2u);
    EXPECT_EQ(reader.Read(5, kShortIdle), "ACK");  // left for the caller
  }
  {
    StepAnswers answers;
    answers.TextSent();
    const std::uint64_t before = sim.NowMs();
    stop = true;
    EXPECT_EQ(answers.ReadOwed(reader, 5, kShortIdle, &stop, [](const std::string&) { return true; }), 1u);
    EXPECT_EQ(sim.NowMs(), before);
    stop = false;
  }
  {
    StepAnswers answers;
    answers.TextSent();
    port.Fail(SimCall::ReadFile);
    const std::uint64_t before = sim.NowMs();
    EXPECT_EQ(answers.ReadOwed(reader, 5, kShortIdle, &stop, [](const std::string&) { return true; }), 1u);
    EXPECT_LT(sim.NowMs(), before + ReplyWindowMs(kShortIdle));
  }
}

TEST_F(AnswersTest, AnOwedAnswerIsLeftTheCapAndAWindowFromWhenItsTextWasTakenUp) {
  StepAnswers answers;
  EXPECT_EQ(answers.OwedLeftMs(kShortIdle), 0u);
  answers.TextSent();
  answers.TextSent();
  port.Arrive("ACK\r", 400);
  answers.LineRead(reader.Read(5, kLongIdle));
  const std::uint64_t until = 400 + ReplyWindowMs(kHandshakeIdleLimit) + ReplyWindowMs(kShortIdle);
  sim.AdvanceTo(until - 1);
  EXPECT_EQ(answers.OwedLeftMs(kShortIdle), 1u);
  sim.AdvanceTo(until);
  EXPECT_EQ(answers.OwedLeftMs(kShortIdle), 0u);
}

TEST_F(AnswersTest, CopiesOwedExpireWithTheirAnswerAndADroppedLineIsAwaitedAsLateAsItCame) {
  // The second text, taken up at 400, is owed: its copy may come until the
  // cap and a window past that.
  StepAnswers answers;
  answers.TextSent();
  answers.TextSent();
  port.Arrive("ACK\r", 400);
  answers.LineRead(reader.Read(5, kLongIdle));
  OwedCopies owed;
  owed.Settle(answers, answers.Owed(), kShortIdle);
  const std::uint64_t until = 400 + ReplyWindowMs(kHandshakeIdleLimit) + ReplyWindowMs(kShortIdle);
  sim.AdvanceTo(until - 1);
  EXPECT_EQ(owed.Count(), 1u);
  sim.AdvanceTo(until);
  EXPECT_EQ(owed.Count(), 0u);
  // A line dropped as such a copy, some time after its text was taken up:
  // the next answer is awaited that long after it and a window more, at
  // most the cap and a window.
  for (const std::uint64_t late : {250u, 600u, 5000u}) {
    StepAnswers step;
    step.TextSent();
    step.TextSent();
    const std::uint64_t takenUp = sim.NowMs() + 10;
    port.Arrive("ACK\r", takenUp);
    step.LineRead(reader.Read(5, kLongIdle));
    owed.Settle(step, step.Owed(), kShortIdle);
    sim.AdvanceTo(takenUp + late);
    owed.Dropped();
    const std::uint64_t wait = std::min<std::uint64_t>(late, ReplyWindowMs(kHandshakeIdleLimit)) + ReplyWindowMs(kShortIdle);
    const std::uint64_t window = ReplyWindowMs(owed.IdleLimitAfterDrop(kShortIdle, kHandshakeIdleLimit));
    if (wait <= ReplyWindowMs(kHandshakeIdleLimit)) {
      EXPECT_GE(window, wait) << late;
      EXPECT_LT(window, wait + 16) << late;
    } else {
      EXPECT_EQ(window, ReplyWindowMs(kHandshakeIdleLimit)) << late;
    }
    // Measured from the drop: time spent since counts against it.
    sim.AdvanceTo(sim.NowMs() + wait);
    EXPECT_EQ(owed.IdleLimitAfterDrop(kShortIdle, kHandshakeIdleLimit), 0) << late;
  }
}

TEST_F(AnswersTest, EachDroppedCopyShowsTheLatenessSinceTheDropBeforeIt) {
  // Two copies owed; the first dropped 250 ms after its text was taken up,
  // the second 100 ms after that. The collector answers one text at a time,
  // so the second showed 100 ms of lateness, not 350: the next answer is
  // awaited about 100 ms and one reply window.
  StepAnswers step;
  for (int i = 0; i < 3; ++i) step.TextSent();
  const std::uint64_t takenUp = sim.NowMs() + 10;
  port.Arrive("ACK\r", takenUp);
  step.LineRead(reader.Read(5, kLongIdle));
  OwedCopies owed;
  owed.Settle(step, step.Owed(), kShortIdle);
  ASSERT_EQ(owed.Count(), 2u);
  sim.AdvanceTo(takenUp + 250);
  owed.Dropped();
  sim.AdvanceTo(takenUp + 350);
  owed.Dropped();
  const std::uint32_t window = ReplyWindowMs(owed.IdleLimitAfterDrop(kShortIdle, kHandshakeIdleLimit));
  EXPECT_GE(window, 100 + ReplyWindowMs(kShortIdle));
  EXPECT_LT(window, 100 + ReplyWindowMs(kShortIdle) + 16);
}

TEST_F(AnswersTest, SkippingTheRestOfAnAnswerKeepsTheNextAnswerWholeAndWhatComesAfterAPause) {
  // A damaged ACK whose CRs were made by noise, bytes 16 ms apart as a
  // latency timer hands them over, runs into the next answer's NAK; after a
  // pause, FULL. Only the damage is dropped.
  port.Arrive("C\rK\rNAK\r", 0, 16);
  port.Arrive("FULL\r", 500);
  EXPECT_TRUE(reader.SkipRestOfAnswer(AnswerWord));
  EXPECT_EQ(reader.Read(5, kShortIdle), "NAK");
  EXPECT_EQ(reader.Read(5, kLongIdle), "FULL");
}

TEST_F(AnswersTest, SkippingTheRestOfAnAnswerTellsWhetherAnythingFollowedAndGivesUpOnChatter) {
  EXPECT_FALSE(reader.SkipRestOfAnswer(AnswerWord));
  EXPECT_EQ(sim.NowMs(), QuietMs(kAnswerBaud));

  // A line that never goes quiet is given up on after the lateness cap.
  const std::uint64_t start = sim.NowMs();
  port.Arrive(std::string(1000, 'x'), start, 10);
  EXPECT_TRUE(reader.SkipRestOfAnswer(AnswerWord));
  EXPECT_GE(sim.NowMs(), start + ReplyWindowMs(kHandshakeIdleLimit));
  EXPECT_LT(sim.NowMs(), start + ReplyWindowMs(kHandshakeIdleLimit) + 20);
  EXPECT_GT(port.PendingToPc(), 0u);
}

TEST_F(AnswersTest, LinesReadUpToAPauseCanBePutBackInOrder) {
  port.Arrive("NAK\rNAK\rACK\r", 0);
  port.Arrive("FULL\r", 500);
  EXPECT_EQ(reader.Read(5, kShortIdle), "NAK");
  EXPECT_EQ(reader.ReadUpToPause(), (std::vector<std::string>{"NAK", "ACK"}));
  reader.PutBack({"NAK", "ACK"});
  EXPECT_EQ(reader.Read(5, kShortIdle), "NAK");
  EXPECT_EQ(reader.ReadWaiting(5, kShortIdle), std::optional<std::string>("ACK"));
  EXPECT_EQ(reader.ReadWaiting(5, kShortIdle), std::nullopt);  // FULL has not begun
  EXPECT_EQ(reader.Read(5, kLongIdle), "FULL");

  // An answer whose CR came damaged ends at the pause, its last byte taken
  // for that CR, as a line that silence ends.
  port.Arrive("NAK\rACK\n", sim.NowMs() + 10);
  EXPECT_EQ(reader.Read(5, kShortIdle), "NAK");
  EXPECT_EQ(reader.ReadUpToPause(), std::vector<std::string>{"ACK"});
}
