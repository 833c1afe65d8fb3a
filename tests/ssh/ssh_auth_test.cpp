// The sign-in sequence's order and texts, with the key, agent and
// keyboard-interactive steps stood in by hooks (the password method itself
// runs against sshd in ssh_connection_test.cpp). No session is needed as
// long as no password is sent.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "ssh/ssh_auth.hpp"

namespace qv::ssh {
namespace {

using namespace std::chrono_literals;

StepOutcome kind(StepOutcome::Kind k) {
    StepOutcome o;
    o.kind = k;
    return o;
}

struct Calls {
    std::vector<std::string> steps;
};

SignInSteps recording_steps(Calls& calls, StepOutcome keys = {}, StepOutcome agent = {},
                            StepOutcome keyboard = kind(StepOutcome::NotOffered)) {
    SignInSteps s;
    s.key_files = [&calls, keys](ssh_session, const SignInRequest&, bool first_pass, bool) {
        calls.steps.push_back(first_pass ? "keys1" : "keys2");
        return keys;
    };
    s.agent = [&calls, agent](ssh_session, const SignInRequest&, std::chrono::milliseconds limit) {
        calls.steps.push_back(limit == 200ms ? "agent200" : "agent");
        return agent;
    };
    s.keyboard_interactive = [&calls, keyboard](ssh_session, const SignInRequest&, const std::string&,
                                                const std::string& pw) {
        calls.steps.push_back("kbd:" + pw);
        return keyboard;
    };
    return s;
}

class Person : public SignInPrompter {
public:
    explicit Person(std::vector<std::string> a) : answers(std::move(a)) {}
    bool can_prompt() const override { return true; }
    Result<std::vector<std::string>> ask(const std::string&, const std::string&,
                                         const std::vector<SignInPromptItem>&) override {
        ++asked;
        return answers;
    }
    std::vector<std::string> answers;
    int asked = 0;
};

StepOutcome refused(TriedMethod m) {
    StepOutcome o;
    o.kind = StepOutcome::Refused;
    o.code = m;
    return o;
}
StepOutcome failed(std::string e) {
    StepOutcome o;
    o.kind = StepOutcome::Failed;
    o.error = std::move(e);
    return o;
}

StepOutcome failed_round(std::string e, TriedMethod round) {
    StepOutcome o = failed(std::move(e));
    o.code = round;
    return o;
}

TEST(SshSignIn, OrderAndFinalText) {
    const std::string agent_note = " " + std::string(kAgentNote) + ".";
    struct Case {
        const char* name;
        std::string methods;
        bool explicit_key;
        StepOutcome keys, agent, keyboard;
        std::vector<std::string> expect_steps;
        std::string expect;
    } cases[] = {
        {"password without one tries nothing", "password", false, {}, {}, kind(StepOutcome::NotOffered), {},
         std::string(kNoMethodSentence) + agent_note},
        {"configured KBD alone", ", KBD ,", false, {}, {}, refused(TriedMethod::KeyboardInteractive), {"kbd:"},
         "Authentication failed for user u."},
        {"configured agent has no limit", "agent key", false, refused(TriedMethod::Publickey), {}, {},
         {"agent", "keys1"},
         "Server rejected your key \xE2\x80\x94 is the public key in ~/.ssh/authorized_keys on the server?" + agent_note},
        {"configured key error stops", "key agent", false, failed("bad key file"), {}, {}, {"keys1"}, "bad key file"},
        {"default: agent bounded, second pass", "", false, {}, {}, kind(StepOutcome::NotOffered),
         {"keys1", "agent200", "keys2", "kbd:"}, std::string(kNoMethodSentence) + agent_note},
        {"default: explicit key never asks the agent", "", true, refused(TriedMethod::Publickey), {}, {},
         {"keys1", "keys2", "kbd:"},
         "Server rejected your key \xE2\x80\x94 is the public key in ~/.ssh/authorized_keys on the server?" + agent_note},
        {"default: partial key skips agent and pass two", "", false, kind(StepOutcome::Partial), {}, {},
         {"keys1", "kbd:"}, std::string(kNoMethodSentence) + agent_note},
        {"default: keyboard error without a prompt gives the final text", "", false, {}, {}, failed("kbd broke"),
         {"keys1", "agent200", "keys2", "kbd:"}, std::string(kNoMethodSentence) + agent_note},
        {"default: every agent identity refused is a refused key", "", false, {}, refused(TriedMethod::Publickey),
         kind(StepOutcome::NotOffered), {"keys1", "agent200", "keys2", "kbd:"},
         "Server rejected your key \xE2\x80\x94 is the public key in ~/.ssh/authorized_keys on the server?" + agent_note},
        {"default: a code round with nobody to ask needs a terminal", "", false, {}, {},
         failed_round("The sign-in prompt failed: no one can be asked", TriedMethod::KeyboardInteractive),
         {"keys1", "agent200", "keys2", "kbd:"}, "This sign-in prompt needs a terminal."},
        {"default: a password round with nobody to ask gives the final text", "", false, {}, {},
         failed_round("The sign-in prompt failed: no one can be asked", TriedMethod::Password),
         {"keys1", "agent200", "keys2", "kbd:"}, std::string(kNoMethodSentence) + agent_note},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        Calls calls;
        SignInRequest r;
        r.user = "u";
        r.auth_methods = k.methods;
        r.explicit_key = k.explicit_key;
        r.steps = recording_steps(calls, k.keys, k.agent, k.keyboard);
        Status st = authenticate_ssh(nullptr, r);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message, k.expect);
        EXPECT_EQ(calls.steps, k.expect_steps);
    }
}

TEST(SshSignIn, PromptedPassword) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::string expect;
        std::vector<std::string> expect_steps;
    } cases[] = {
        {"cancelled", {}, std::string(kSignInCancelled), {"keys1", "agent200", "keys2"}},
        // An empty answer goes straight to keyboard-interactive, whose error
        // stands when a person could be asked.
        {"empty answer", {""}, "kbd broke", {"keys1", "agent200", "keys2", "kbd:"}},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        Calls calls;
        Person person(k.answers);
        SignInRequest r;
        r.user = "u";
        r.prompter = &person;
        r.steps = recording_steps(calls, {}, {}, failed("kbd broke"));
        Status st = authenticate_ssh(nullptr, r);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message, k.expect);
        EXPECT_EQ(calls.steps, k.expect_steps);
        EXPECT_EQ(person.asked, 1);
    }
}

TEST(SshOpenDeadline, ExpiryShutsTheSocketAndPausesStopTheClock) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    {
        OpenDeadline d(300ms);
        d.arm(sv[0]);
        {
            OpenDeadline::Pause p(&d);
            std::this_thread::sleep_for(500ms);
            EXPECT_FALSE(d.expired());
            EXPECT_GT(d.remaining(), 200ms);
        }
        // Time left after the pause: about 300 ms, not zero.
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(d.expired());
        std::this_thread::sleep_for(400ms);
        EXPECT_TRUE(d.expired());
        EXPECT_TRUE(d.cancel_flag()->load());
        char c;
        EXPECT_EQ(::read(sv[0], &c, 1), 0);  // shut down: reads see the end
    }
    {
        std::atomic<bool> cancel{false};
        OpenDeadline d(10s, &cancel);
        cancel = true;
        std::this_thread::sleep_for(150ms);
        EXPECT_TRUE(d.cancel_flag()->load());
        EXPECT_FALSE(d.expired());
    }
    ::close(sv[0]);
    ::close(sv[1]);
}

}  // namespace
}  // namespace qv::ssh
