#include "exec/forward_spec.hpp"

#include <gtest/gtest.h>

using namespace qv::exec;

TEST(ForwardSpec, Specifications) {
    auto ok = parse_forward_spec("127.0.0.1:8080:192.0.2.10:80", "local");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, (ForwardSpec{"127.0.0.1", 8080, "192.0.2.10", 80}));
    EXPECT_EQ(parse_forward_spec("127.0.0.1:+22:host:65535", "remote")->listen_port, 22);

    struct Case { const char* text; const char* kind; const char* error; };
    const Case cases[] = {
        {"8080:192.0.2.10:80", "local", "A local forward looks like 127.0.0.1:8080:192.0.2.10:80."},
        {"127.0.0.1::192.0.2.10:80", "remote", "A remote forward looks like 127.0.0.1:8080:192.0.2.10:80."},
        {"a:1:b:2:c", "local", "A local forward looks like 127.0.0.1:8080:192.0.2.10:80."},
        {"127.0.0.1:80x:host:22", "local", "\"80x\" is not a port."},
        {"127.0.0.1:80:host:99999", "local", "\"99999\" is not a port."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_forward_spec(c.text, c.kind);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.error);
    }
}

TEST(ForwardSpec, Ports) {
    EXPECT_EQ(*parse_forward_port("0"), 0);
    EXPECT_EQ(*parse_forward_port("00080"), 80);
    EXPECT_EQ(*parse_forward_port("+65535"), 65535);
    for (const char* bad : {"65536", "-1", "+", "", " 1", "1 "}) {
        SCOPED_TRACE(bad);
        auto r = parse_forward_port(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, std::string("\"") + bad + "\" is not a port.");
    }
}
