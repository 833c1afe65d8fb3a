#include "runtime/session/session_secrets.hpp"

#include <gtest/gtest.h>

#include "runtime/session/output_buffer.hpp"

using namespace qv::runtime;

namespace {

// Every cut of `stream` into two pieces, read as a reader outside the session
// does: what is left over goes in front of the second piece.
std::string read_in_two(const SessionSecrets& secrets, std::string_view stream, std::size_t cut) {
    auto first = secrets.mask_piece(stream.substr(0, cut), false);
    std::string rest(stream.substr(first.consumed));
    return first.text + secrets.mask_piece(rest, true).text;
}

}  // namespace

TEST(SessionSecrets, MaskedWholeWhereverAReadCutsTheStream) {
    SessionSecrets secrets;
    secrets.add("hunter22");
    secrets.add("abab");  // a secret whose start repeats inside it
    secrets.add("ab");    // too short to mask ordinary text: ignored
    struct Case { std::string_view stream, masked; };
    const Case cases[] = {
        {"Password: hunter22\r\nR1>", "Password: <redacted>\r\nR1>"},
        {"xabab-y", "x<redacted>-y"},
        {"hunt is not hunter2 nor hunter22", "hunt is not hunter2 nor <redacted>"},
        {"ends with hunte", "ends with hunte"},
    };
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
            SCOPED_TRACE(std::string(c.stream) + " cut at " + std::to_string(cut));
            EXPECT_EQ(read_in_two(secrets, c.stream, cut), c.masked);
        }
    }
    // A raw log written chunk by chunk, one byte at a time.
    SecretStreamMask stream(&secrets);
    std::string out;
    for (char ch : std::string_view("a hunter22 b abab")) out += stream.push(std::string_view(&ch, 1));
    out += stream.finish();
    EXPECT_EQ(out, "a <redacted> b <redacted>");
}

TEST(SessionSecrets, ReaderCursorStopsBeforeAPossibleSecretUntilTheSessionEnds) {
    OutputBuffer buf;
    buf.secrets()->add("hunter22");
    const std::string first = "login ok, hun";
    buf.append(std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size()));
    auto [cursor, text] = masked_output(buf.read_from(0));
    EXPECT_EQ(text, "login ok, ");
    EXPECT_EQ(cursor, 10u);
    const std::string second = "ter22\r\n";
    buf.append(std::span(reinterpret_cast<const std::uint8_t*>(second.data()), second.size()));
    auto [next, more] = masked_output(buf.read_from(cursor));
    EXPECT_EQ(more, "<redacted>\r\n");
    EXPECT_EQ(next, buf.total());

    // Kept output of an ended session gives everything.
    const std::string tail = "bye hun";
    buf.append(std::span(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size()));
    KeptOutput kept = buf.copy();
    auto [end, last] = masked_output(kept.read_from(next));
    EXPECT_EQ(last, "bye hun");
    EXPECT_EQ(end, kept.total);
}
