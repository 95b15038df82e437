/*
 * Tests FindMatches, which combines the number of matches reported for a search with the steps
 * taken through them, and renders the current position as text. Each case replays its events on a
 * fresh object and compares text(). Nothing shows until both a count and a found step are known,
 * in either order. First sets position 1, and Next and Previous move one step and wrap at both
 * ends. not_found or a count of zero show the no-results text, and restart brings back the empty
 * text.
 */
#include "platform/desktop/find_matches.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using platform::desktop::FindMatches;
using platform::desktop::FindStep;

TEST(FindMatches, CountsThePositionAcrossStepsAndWrapsAround)
{
    struct Case {
        std::string_view name;
        // The calls made on the object, in order, before its text is read.
        std::function<void(FindMatches&)> events;
        std::string expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "nothing known yet", [](FindMatches&) {}, "" },
             { "found before counted", [](FindMatches& m) { m.found(FindStep::First); }, "" },
             { "first of twelve",
                 [](FindMatches& m) {
                     m.counted(12);
                     m.found(FindStep::First);
                 },
                 "1 de 12" },
             { "counted after found",
                 [](FindMatches& m) {
                     m.found(FindStep::First);
                     m.counted(12);
                 },
                 "1 de 12" },
             { "two steps on",
                 [](FindMatches& m) {
                     m.counted(12);
                     m.found(FindStep::First);
                     m.found(FindStep::Next);
                     m.found(FindStep::Next);
                 },
                 "3 de 12" },
             { "back from the first wraps to the last",
                 [](FindMatches& m) {
                     m.counted(3);
                     m.found(FindStep::First);
                     m.found(FindStep::Previous);
                 },
                 "3 de 3" },
             { "on from the last wraps to the first",
                 [](FindMatches& m) {
                     // Two Next steps with two matches go from 1 to 2 and then wrap back to 1.
                     m.counted(2);
                     m.found(FindStep::First);
                     m.found(FindStep::Next);
                     m.found(FindStep::Next);
                 },
                 "1 de 2" },
             { "no match", [](FindMatches& m) { m.not_found(); }, "Nenhum resultado" },
             { "counted none", [](FindMatches& m) { m.counted(0); }, "Nenhum resultado" },
             { "a new text forgets the last",
                 [](FindMatches& m) {
                     m.not_found();
                     m.restart();
                 },
                 "" },
             { "too many to count",
                 [](FindMatches& m) {
                     // A count too large to show is written as more than 1000, while the position
                     // keeps moving with each step.
                     m.counted(4294967295u);
                     m.found(FindStep::First);
                     m.found(FindStep::Previous);
                     m.found(FindStep::Next);
                     m.found(FindStep::Next);
                 },
                 "3 de mais de 1000" },
         }) {
        SCOPED_TRACE(c.name);
        // A fresh object per case, so no state carries over from the previous row.
        FindMatches matches;
        c.events(matches);
        EXPECT_EQ(matches.text(), c.expected);
    }
}

}
