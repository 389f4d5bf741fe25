/*
 * Feeds literal HTTP answers to HTTPResponseReader, with no socket involved, and checks the state,
 * failure and decoded parts it reports. The table rows and the size caps go through check(), which
 * runs each answer twice, split into bytes and whole, on a fresh reader. The remaining tests call
 * feed() by hand to look at progress between pieces, at bytes beyond the answer and at answers to
 * HEAD. finish() stands for the peer closing the connection and comes after the last bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/HTTPResponseReader.h"

using platform::HTTPResponseReader;
using State = HTTPResponseReader::State;
using Failure = HTTPResponseReader::Failure;
using Framing = HTTPResponseReader::Framing;

namespace {

struct Case {
    const char* name;
    std::string bytes;
    bool peerCloses;  // finish() after the bytes
    State state;
    Failure failure;
    // Status, body and framing are compared only when the expected state is Complete; in the other
    // rows their values have no effect on the result.
    int status;
    std::string body;
    Framing framing;
};

// Feeds the bytes one at a time, then in one piece: the outcome must not depend on how they arrive.
void check(const Case& c, HTTPResponseReader::Limits limits = {}) {
    for (bool bytewise : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (bytewise ? " (byte by byte)" : " (one piece)"));
        HTTPResponseReader reader(limits);
        if (bytewise) {
            // The loop does not stop when the reader fails or completes, so that outcome has to
            // survive the bytes that follow, such as the "abc" after two conflicting content
            // lengths.
            for (char ch : c.bytes) reader.feed(&ch, 1);
        } else {
            reader.feed(c.bytes);
        }
        // Without this call a close-framed body stays Incomplete, since only the close marks its
        // end. The same call turns an unfinished header, counted body or chunk into Truncated.
        if (c.peerCloses) reader.finish();
        EXPECT_EQ(reader.state(), c.state);
        EXPECT_EQ(reader.failure(), c.failure) << reader.failureText();
        if (c.state == State::Complete) {
            EXPECT_EQ(reader.statusCode(), c.status);
            EXPECT_EQ(reader.body(), c.body);
            EXPECT_EQ(reader.framing(), c.framing);
        }
    }
}

}  // namespace

TEST(HTTPResponseReader, FramingTable) {
    // In the chunked row "5;x=1" yields 5 bytes with the extension ignored, 6 yields " world", and
    // 0 ends the body, after which the trailer is consumed without joining it. In the row not
    // closed by CR LF, the size 2 takes "ab" and the reader then meets "XY" where the line end
    // belongs. The row of F digits is longer than the 16 hex digits a 64-bit size can hold. Rows
    // that fail without a close must fail on their bytes alone.
    const std::vector<Case> cases = {
        {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, State::Complete, Failure::None,
         200, "hello", Framing::ContentLength},
        {"content-length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, State::Complete,
         Failure::None, 200, "", Framing::ContentLength},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\nT: v\r\n\r\n",
         false, State::Complete, Failure::None, 200, "hello world", Framing::Chunked},
        {"close-framed", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"a\":1}", true, State::Complete,
         Failure::None, 200, "{\"a\":1}", Framing::UntilClose},
        {"close-framed waits for the close", "HTTP/1.0 200 OK\r\n\r\nabc", false, State::Incomplete, Failure::None,
         0, "", Framing::UntilClose},
        {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\n", false, State::Complete, Failure::None, 204, "",
         Framing::None},
        {"interim 100 passed over", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 2\r\n\r\nok",
         false, State::Complete, Failure::None, 302, "ok", Framing::ContentLength},
        {"truncated body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", true, State::Failed,
         Failure::Truncated, 0, "", Framing::ContentLength},
        {"truncated chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true, State::Failed,
         Failure::Truncated, 0, "", Framing::Chunked},
        {"truncated header", "HTTP/1.1 200 OK\r\nContent-Le", true, State::Failed, Failure::Truncated, 0, "",
         Framing::Unknown},
        {"nothing at all", "", true, State::Failed, Failure::Truncated, 0, "", Framing::Unknown},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", false,
         State::Failed, Failure::BadChunk, 0, "", Framing::Chunked},
        {"chunk size that does not fit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFF\r\n", false, State::Failed,
         Failure::BadChunk, 0, "", Framing::Chunked},
        {"chunk not closed by CR LF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY0\r\n\r\n",
         false, State::Failed, Failure::BadChunk, 0, "", Framing::Chunked},
        {"garbage", "<html>hello</html>\r\n\r\n", false, State::Failed, Failure::Malformed, 0, "", Framing::Unknown},
        {"two content lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false,
         State::Failed, Failure::Malformed, 0, "", Framing::Unknown},
        {"content length beside chunked",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false,
         State::Failed, Failure::Malformed, 0, "", Framing::Unknown},
        {"unreadable content length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\na", false, State::Failed,
         Failure::Malformed, 0, "", Framing::Unknown},
    };
    for (const auto& c : cases) check(c);
}

TEST(HTTPResponseReader, SizeCapsRefuseEarly) {
    HTTPResponseReader::Limits small;
    // The longest header among the body cases is the chunked one, with 17 + 28 + 2 = 47 bytes, so
    // this cap is met only by the case that aims at it.
    small.maxHeaderBytes = 64;
    small.maxBodyBytes = 8;
    // The declared 9 exceeds 8, so the answer is refused from its header before any body byte
    // arrives.
    check({"declared body over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", false, State::Failed,
           Failure::BodyTooLarge, 0, "", Framing::ContentLength},
          small);
    // Each chunk fits by itself; the cap applies to the sum, and 5 + 5 = 10 goes over it.
    check({"chunked body over the cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n5\r\nworld\r\n",
           false, State::Failed, Failure::BodyTooLarge, 0, "", Framing::Chunked},
          small);
    // No length is announced here, so the refusal can come only when the ninth byte arrives,
    // without waiting for the close.
    check({"close-framed body over the cap", "HTTP/1.1 200 OK\r\n\r\n123456789", false, State::Failed,
           Failure::BodyTooLarge, 0, "", Framing::UntilClose},
          small);
    check({"header over the cap", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(100, 'a') + "\r\n\r\n", false,
           State::Failed, Failure::HeadersTooLarge, 0, "", Framing::Unknown},
          small);
    // The cap is inclusive: exactly 8 bytes still complete.
    check({"body at the cap", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n12345678", false, State::Complete,
           Failure::None, 200, "12345678", Framing::ContentLength},
          small);
}

TEST(HTTPResponseReader, HeadersAndSurplus) {
    HTTPResponseReader reader;
    const std::string answer =
        "HTTP/1.1 302 Moved\r\nLocation:  https://h/p?a=1 \r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n"
        "Content-Length: 2\r\n\r\nokNEXT ANSWER";
    // Split inside a header name and inside the body.
    EXPECT_EQ(reader.feed(answer.substr(0, 30)), State::Incomplete);
    EXPECT_FALSE(reader.headersComplete());
    // The first piece held the 20-byte status line and "Location: ". This one runs through the
    // blank line up to the "o" of the body, leaving "k" and the 11 bytes of "NEXT ANSWER" for the
    // last piece.
    EXPECT_EQ(reader.feed(answer.substr(30, answer.size() - 30 - 12)), State::Incomplete);
    EXPECT_TRUE(reader.headersComplete());
    EXPECT_EQ(reader.feed(answer.substr(answer.size() - 12)), State::Complete);
    EXPECT_EQ(reader.statusCode(), 302);
    EXPECT_EQ(reader.reasonPhrase(), "Moved");
    EXPECT_EQ(reader.httpMajor(), 1);
    EXPECT_EQ(reader.httpMinor(), 1);
    // Lookup ignores case, and the spaces around the value are dropped.
    EXPECT_EQ(reader.header("location"), "https://h/p?a=1");
    // Repeated fields are joined with a comma in order of arrival, while headerFields() below
    // keeps them as separate entries with their names as received.
    EXPECT_EQ(reader.header("SET-COOKIE"), "a=1, b=2");
    ASSERT_EQ(reader.headerFields().size(), 4u);
    EXPECT_EQ(reader.headerFields()[2].first, "set-cookie");
    EXPECT_EQ(reader.body(), "ok");
    EXPECT_EQ(reader.surplusBytes(), 11u);
    // A completed answer takes nothing more.
    EXPECT_EQ(reader.feed("more"), State::Complete);
    // The 4 new bytes are only counted, 11 + 4 = 15; the body stays as it was.
    EXPECT_EQ(reader.surplusBytes(), 15u);
    EXPECT_EQ(reader.finish(), State::Complete);
}

TEST(HTTPResponseReader, AnswerToHEADHasNoBody) {
    HTTPResponseReader reader(HTTPResponseReader::Limits(), /*answersHEAD=*/true);
    // The header announces 100 bytes that never follow an answer to HEAD. The flag makes the
    // reader complete at the blank line, where it would otherwise wait for them, and the announced
    // length stays readable as a header.
    EXPECT_EQ(reader.feed("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"), State::Complete);
    EXPECT_EQ(reader.body(), "");
    EXPECT_EQ(reader.header("Content-Length"), "100");
}
