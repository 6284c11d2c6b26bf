// SPDX-License-Identifier: MIT
// The request log: one event per attempt, with the wire's bytes, and one per answer
// from the cache; addresses never carry credentials.
#include "tqmovie.h"

#ifdef TQ_SERVICE_PATH
#  include "mock_service.h"
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct seen {
    std::string method, url, id;
    int32_t status, http, source;
    uint64_t sent, received;
    uint32_t attempt;
};

void record(const tqmovie_log_event *e, void *user) {
    ASSERT_GE(e->size, sizeof(tqmovie_log_event));
    static_cast<std::vector<seen> *>(user)->push_back({e->method, e->url, e->imdb_id ? e->imdb_id : "", e->status,
                                                       e->http_code, e->source, e->bytes_sent, e->bytes_received,
                                                       e->attempt});
}

TEST(Log, FixtureAnswersCountBodies) {
    tqmovie_client *c = tqmovie_client_new();
    tqmovie_use(c);
    const tq_io io = tolvane_io_fake(TQ_FIXTURES_DIR);
    tqmovie_set_io(&io);
    std::vector<seen> log;
    ASSERT_EQ(tqmovie_set_log(record, &log), TQMOVIE_OK);
    ASSERT_EQ(tqmovie_get_basic("tt0111161", nullptr), TQMOVIE_OK);
    ASSERT_EQ(tqmovie_get_basic("tt0111161", nullptr), TQMOVIE_OK);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].url, "https://api.tolvane.com/api/AAA/GetMovieBasic?imdbId=tt0111161&language=en-US");
    EXPECT_EQ(log[0].source, TQMOVIE_SOURCE_SERVICE);
    EXPECT_EQ(log[0].http, 200);
    EXPECT_EQ(log[0].attempt, 1u);
    EXPECT_GT(log[0].received, 100u); // the fixture file's length
    EXPECT_EQ(log[1].source, TQMOVIE_SOURCE_MEMORY);
    EXPECT_EQ(log[1].url, log[0].url);
    EXPECT_EQ(log[1].id, "tt0111161");
    EXPECT_EQ(log[1].attempt, 0u);
    tqmovie_set_log(nullptr, nullptr);
    ASSERT_EQ(tqmovie_get_basic("tt0068646", nullptr), TQMOVIE_OK);
    EXPECT_EQ(log.size(), 2u);
    tqmovie_use(nullptr);
    tqmovie_client_free(c);
}

#ifdef TQ_SERVICE_PATH
TEST(Log, RetriesAreAttemptsAndCredentialsStayOut) {
    tqtest::scoped_service svc(TQ_FIXTURES_DIR, {"--synthetic", "--unavailable-first", "1"});
    ASSERT_GT(svc.port, 0);
    tqmovie_client *c = tqmovie_client_new();
    tqmovie_use(c);
    tq_io io = tolvane_io_curl_pooled(nullptr);
    tqmovie_set_io(&io);
    const std::string host = "http://reader:s3cret@127.0.0.1:" + std::to_string(svc.port);
    tqmovie_set_host(host.c_str());
    tqmovie_set_retry(2, 200);
    std::vector<seen> log;
    tqmovie_set_log(record, &log);
    ASSERT_EQ(tqmovie_get_detail("tt1000001", "de-DE", 0), TQMOVIE_OK) << tqmovie_last_error();
    const char *ids[] = {"tt1000002", "tt1000003"};
    ASSERT_EQ(tqmovie_get_basics(ids, 2), TQMOVIE_OK);
    ASSERT_EQ(log.size(), 3u);
    const std::string base = "http://127.0.0.1:" + std::to_string(svc.port);
    EXPECT_EQ(log[0].url, base + "/api/AAA/GetMovieDetail?imdbId=tt1000001&language=de-DE");
    EXPECT_EQ(log[0].status, TQMOVIE_ERR_HTTP);
    EXPECT_EQ(log[0].http, 503);
    EXPECT_EQ(log[1].url, log[0].url);
    EXPECT_EQ(log[1].status, TQMOVIE_OK);
    EXPECT_EQ(log[1].attempt, 2u);
    // On the wire: the request line and headers out, the headers and body in.
    EXPECT_GT(log[1].sent, log[1].url.size() - base.size());
    EXPECT_GT(log[1].received, 200u);
    EXPECT_EQ(log[2].method, "POST");
    EXPECT_EQ(log[2].url, base + "/api/AAA/GetMovieBasics?read=true&ignoreNew=true&getKeys=false");
    EXPECT_GT(log[2].sent, std::string("tt1000002,tt1000003").size());
    for (const seen &s : log) EXPECT_EQ(s.url.find("s3cret"), std::string::npos);
    tqmovie_use(nullptr);
    tqmovie_client_free(c);
    tolvane_io_curl_pooled_free(&io);
}
#endif

} // namespace
