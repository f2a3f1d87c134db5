/*
 * Checks which error kind a ProgressReporter files beside an error line. A table pairs a failure,
 * an optional scope and the expected kind name. Every case reports three errors on a fresh
 * reporter: one before the scope, the one under test inside it, and one after it. The outer two
 * show that the kinds stay in step with the lines and that a scope's effect stops at its block.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>

#include "base/Failure.h"
#include "net/PeerTrustError.h"
#include "net/TransferError.h"
#include "progress/ErrorKind.h"
#include "progress/ErrorKindScope.h"
#include "progress/ProgressReporter.h"
#include "tests/support/RecordingView.h"

namespace {

// Each error line keeps a kind for scripts: the failure's type and code where it is typed, what
// the run was doing where a scope says so (it wins over a code), else other; the words never
// change.
TEST(ErrorKind, EachErrorLineKeepsTheKindOfItsFailure)
{
    struct Case
    {
        const char* label;
        std::function<std::unique_ptr<std::exception>()> failure; // null: no failure object
        std::optional<ErrorKind> scope;
        std::string kind;
    };
    // Gives a factory, not an object, so that each case builds its failure only when its turn
    // comes; the code is captured by value and outlives this call.
    const auto transfer = [](long code) {
        return [code] { return std::make_unique<TransferError>(code, "said"); };
    };
    // The two 404-like cases differ by scope: 550 alone gives "path", while 404 inside a Release
    // scope gives "release". A nullptr factory becomes an empty std::function, which is tested
    // before it is called.
    const std::vector<Case> cases = {
        {"530", [] { return std::make_unique<TransferError>(TransferError::reply(530, "530 No.")); }, {}, "login"},
        {"login denied", transfer(CURLE_LOGIN_DENIED), {}, "login"},
        {"refused port", transfer(CURLE_COULDNT_CONNECT), {}, "connect"},
        {"unknown host", transfer(CURLE_COULDNT_RESOLVE_HOST), {}, "connect"},
        {"timed out", transfer(CURLE_OPERATION_TIMEDOUT), {}, "connect"},
        {"handshake", transfer(CURLE_SSL_CONNECT_ERROR), {}, "tls"},
        {"untrusted server",
         [] { return std::make_unique<PeerTrustError>(PeerTrustError::Problem::Changed, PeerIdentity{}, "pin"); }, {},
         "tls"},
        {"550", transfer(550), {}, "path"},
        {"not found", transfer(CURLE_REMOTE_FILE_NOT_FOUND), {}, "path"},
        {"another code", transfer(CURLE_WRITE_ERROR), {}, "other"},
        {"our own failure", [] { return std::make_unique<Failure>("no"); }, {}, "other"},
        {"no failure", nullptr, {}, "other"},
        {"the lock", [] { return std::make_unique<Failure>("held by x"); }, ErrorKind::Locked, "locked"},
        {"the release source's 404", transfer(404), ErrorKind::Release, "release"},
        {"the package", nullptr, ErrorKind::Package, "package"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingView view;
        ProgressReporter progress(view);
        progress.ReportError("before", nullptr);
        {
            // The optional lets a case run without any scope, yet ties a scope that is made to
            // this block's end.
            std::optional<ErrorKindScope> scope;
            if (c.scope)
                scope.emplace(progress, *c.scope);
            // The reporter gets a bare pointer, so the owner has to live until ReportError
            // returns.
            const auto failure = c.failure ? c.failure() : nullptr;
            progress.ReportError("Failed", failure.get());
        }
        progress.ReportError("after", nullptr, "hint");
        // ASSERT, because the indexing below needs three entries: 0 is "before", 1 the case
        // itself, 2 "after".
        ASSERT_EQ(progress.errorKinds().size(), 3u);
        EXPECT_EQ(progress.errorKinds().size(), progress.errorLines().size());
        EXPECT_EQ(errorKindName(progress.errorKinds()[1]), c.kind);
        EXPECT_EQ(progress.errorKinds()[2], ErrorKind::Other) << "the scope ends with its block";
    }
}

} // namespace
