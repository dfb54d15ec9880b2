// The driver's rules without its sockets: which loads it takes and how a
// REMOVE is answered (the load table), and which texts may join its queue
// and in what order they leave it (the queue).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "speech/driver/load_table.h"
#include "speech/driver/protocol.h"
#include "speech/driver/request_checks.h"
#include "speech/driver/text_queue.h"

namespace kevorta::speech {
namespace {

// Process ids the fake anchor opener treats as ended, and as the moment the
// descriptors ran out.
constexpr pid_t ended_process = 999'001;
// Neither number may be used as a live anchor in a row: the rows below use process ids of 5000 at
// most, so the two stay clear of them. A live load given one of these would turn into a failure.
constexpr pid_t no_descriptors_left = 999'002;

// Opens /dev/null for a live anchor, so that each load holds a descriptor
// as a process descriptor would.
host::UniqueFd fake_open_anchor(const ProcessAnchor& anchor) {
    if (anchor.process == ended_process) {
        // Both failures hand back the same empty descriptor, so errno is what tells them apart.
        // The rows expect "has ended" for ESRCH and "out of file descriptors" for EMFILE.
        errno = ESRCH;
        return host::UniqueFd();
    }
    if (anchor.process == no_descriptors_left) {
        errno = EMFILE;
        return host::UniqueFd();
    }
    // Each call opens a descriptor of its own, and the returned UniqueFd owns it. A row that
    // starts from nodes(max_loads) therefore has 256 of them open at once, which the open file
    // limit of the test process must allow.
    return host::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// A load as a row writes it down, in plain values. A Load owns an open descriptor, so the rows
// keep only this description and table_holding opens the descriptor anew for each table.
struct Held {
    std::string node;
    pid_t anchor = 0;
    // Set for a node whose READs did not wait for their texts. It changes the answer to the last
    // REMOVE: with texts left that REMOVE is answered at once, without it the REMOVE waits.
    bool texts_queued = false;
};

// Builds the state a row starts from. The table gets the same fake opener for the add under test
// as is used here for the loads put in beforehand, and the second value of each anchor in these
// tests is 1, so the process number alone makes two anchors differ.
LoadTable table_holding(const std::vector<Held>& held) {
    LoadTable table(fake_open_anchor);
    for (const Held& load : held) {
        table.add_first(load.node, Load{fake_open_anchor({load.anchor, 1}), "", load.anchor,
                                        load.texts_queued});
    }
    return table;
}

// `count` nodes "node 1".."node <count>", each of its own process unless
// `anchor` is given.
std::vector<Held> nodes(std::size_t count, pid_t anchor = 0) {
    std::vector<Held> held;
    // Counting starts at 1 because the index also serves as a process id, and an anchor of 0 means
    // that none was given. So nodes(4, 100) yields "node 1" to "node 4" all of process 100, while
    // nodes(max_loads) makes "node 7" belong to process 7.
    for (std::size_t index = 1; index <= count; ++index) {
        held.push_back(
            {"node " + std::to_string(index), anchor != 0 ? anchor : static_cast<pid_t>(index)});
    }
    return held;
}

// Each row makes one add against a table of its own and compares the whole answer: taken or not,
// the client's reply, the log lines and the number of loads held afterwards.
TEST(LoadTable, AnswersEachLoadByItsRule) {
    struct Row {
        const char* rule;
        std::vector<Held> before;
        std::string node;
        pid_t anchor;
        bool ok;
        std::string reply;
        // Empty when the add is to log nothing, as for a dead anchor.
        std::string log;
        // For a refusal or a renewal this equals the number of loads before; only a load that is
        // really added raises it by one.
        std::size_t loads_after;
    };
    // A renewal has to be recognised before either bound is applied: "node 4" sits in a process
    // that already holds four loads and "node 7" in a table of 256, and both are still taken. In
    // the rows for 256 loads each process holds a single load, so only the bound on all loads can
    // be what refuses "a new node". The replies spell out 4 and 256, so a changed bound needs
    // changed texts here.
    const Row rows[] = {
        {"the first load is added",
         {},
         "node 1",
         100,
         true,
         "1 load(s)",
         "speech driver load added (1 in all)",
         1},
        {"a node's second SBTALKER renews its load, it adds none",
         {{"node 1", 100}},
         "node 1",
         100,
         true,
         "1 load(s)",
         "speech driver load renewed",
         1},
        {"a node whose process has ended (a dead anchor) holds nothing",
         {},
         "node 1",
         ended_process,
         false,
         "The node asking for the speech driver has ended",
         "",
         0},
        {"a dead anchor leaves the other loads alone",
         {{"node 1", 100}},
         "node 2",
         ended_process,
         false,
         "The node asking for the speech driver has ended",
         "",
         1},
        {"without descriptors no load can be held, and the client hears why",
         {},
         "node 1",
         no_descriptors_left,
         false,
         "Speech driver is out of file descriptors",
         "",
         0},
        {"four loads for one process, not a fifth", nodes(4, 100), "node 5", 100, false,
         "Too many loads of the speech driver for one process (4)",
         "load refused: too many for one process", 4},
        {"the bound is per process: another process's node is taken", nodes(4, 100), "node 5", 101,
         true, "5 load(s)", "speech driver load added (5 in all)", 5},
        {"a process at its bound may still renew a load it holds", nodes(4, 100), "node 4", 100,
         true, "4 load(s)", "speech driver load renewed", 4},
        {"256 loads in all, not more", nodes(max_loads), "a new node", 5000, false,
         "Too many nodes hold the speech driver (256)", "load refused: too many loads", max_loads},
        {"a node among the 256 may renew its load", nodes(max_loads), "node 7", 7, true,
         "256 load(s)", "speech driver load renewed", max_loads},
    };
    for (const Row& row : rows) {
        LoadTable table = table_holding(row.before);
        const AddAnswer answer = table.add(row.node, ProcessAnchor{row.anchor, 1}, "hw:1");
        EXPECT_EQ(answer.ok, row.ok) << row.rule;
        EXPECT_EQ(answer.reply, row.reply) << row.rule;
        // The answer carries a list of log lines. An empty text in the row stands for an empty
        // list, not for a list with one empty line.
        EXPECT_EQ(answer.log,
                  row.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.log})
            << row.rule;
        EXPECT_EQ(table.size(), row.loads_after) << row.rule;
        // A refused add stores no device, so the switch is looked up only for loads that were
        // taken. No load put in beforehand was given "hw:1", so for a renewal this shows that the
        // new switch replaces the old one.
        if (row.ok) {
            EXPECT_EQ(table.device_of(row.node), "hw:1")
                << row.rule << ": a load keeps its node's device switch";
        }
    }
}

// The answer depends on three things: whether other loads remain, whether the node holds one
// itself, and, for the last load, whether its texts were queued without waiting and some are left.
// The five texts left in the second row change nothing, since "b" keeps the driver loaded.
TEST(LoadTable, AnswersEachRemoveByItsRule) {
    struct Row {
        const char* rule;
        std::vector<Held> before;
        std::string node;
        std::size_t texts_left;  // queued or being spoken
        bool ok;
        std::string reply;  // empty when the answer waits for the driver's end
        bool wait_for_end;
        std::size_t loads_after;
    };
    // The two rows with texts_queued set differ only in the count: with 2 texts left the client is
    // answered at once and told of them, with 0 it waits for the driver's end. A node without a
    // load is refused only while others hold one; with an empty table its REMOVE waits like a last
    // one.
    const Row rows[] = {
        {"a node without a load is refused while others keep the driver",
         {{"a", 1}},
         "b",
         0,
         false,
         "This node holds no load of the speech driver (1 other load(s) keep it)",
         false,
         1},
        {"a load ends and the driver stays for the others",
         {{"a", 1}, {"b", 2}},
         "a",
         5,
         true,
         "Speech driver released (still loaded for 1 other node(s))",
         false,
         1},
        {"the last unload waits for the queue, and for the driver's end",
         {{"a", 1}},
         "a",
         3,
         true,
         "",
         true,
         0},
        {"the last unload with nothing queued waits only for the driver's end",
         {{"a", 1}},
         "a",
         0,
         true,
         "",
         true,
         0},
        {"a node whose READs did not wait does not wait for its texts either",
         {{"a", 1, true}},
         "a",
         2,
         true,
         "Speech driver released (it unloads once its 2 queued text(s) are spoken)",
         false,
         0},
        {"its queued texts already spoken, it waits for the end like any other",
         {{"a", 1, true}},
         "a",
         0,
         true,
         "",
         true,
         0},
        {"a REMOVE after every node has gone still sees the driver leave",
         {},
         "a",
         1,
         true,
         "",
         true,
         0},
    };
    for (const Row& row : rows) {
        LoadTable table = table_holding(row.before);
        // The 7 identifies this REMOVE. The table has to remember it exactly when the answer
        // waits, so that the driver can find the client again at its end; an answer given at once
        // must leave nothing behind in waiting_unloads.
        const UnloadAnswer answer = table.unload(7, row.node, row.texts_left);
        EXPECT_EQ(answer.ok, row.ok) << row.rule;
        EXPECT_EQ(answer.reply, row.reply) << row.rule;
        EXPECT_EQ(answer.wait_for_end, row.wait_for_end) << row.rule;
        EXPECT_EQ(table.size(), row.loads_after) << row.rule;
        EXPECT_EQ(table.waiting_unloads(),
                  row.wait_for_end ? std::vector<std::uint64_t>{7} : std::vector<std::uint64_t>{})
            << row.rule;
    }
}

TEST(LoadTable, ALoadWhileTheLastRemoveWaitsReleasesThatRemove) {
    LoadTable table = table_holding({{"a", 1}});
    // The rest of the test means something only if REMOVE 11 is really waiting, hence the ASSERT.
    ASSERT_TRUE(table.unload(11, "a", 1).wait_for_end);
    // A node needs the driver again: the waiting REMOVE is answered now.
    const AddAnswer added = table.add("b", ProcessAnchor{2, 1}, "");
    EXPECT_TRUE(added.ok);
    // The released id is handed to the caller and also leaves the waiting list, so the same REMOVE
    // is not answered a second time when the driver does end.
    EXPECT_EQ(added.released_unloads, std::vector<std::uint64_t>{11});
    EXPECT_TRUE(table.waiting_unloads().empty());
}

TEST(LoadTable, AnEndedProcessEndsItsNodesLoadOnly) {
    LoadTable table = table_holding({{"a", 1}, {"b", 2}});
    // The count in the log line is taken after the load has gone: two loads less one leaves 1.
    EXPECT_EQ(table.end("a", "its node has ended"),
              "speech driver load ended: its node has ended (1 left)");
    // Ending a node twice has to be harmless: the second call yields no log line and takes nothing
    // from the load of "b".
    EXPECT_EQ(table.end("a", "its node has ended"), std::nullopt) << "it held nothing more";
    EXPECT_EQ(table.size(), 1U);
    EXPECT_EQ(table.device_of("a"), std::nullopt);
}

// Builds a job with one fixed utterance; the tests look only at who asked, when the READ ends and
// what the player is to do. Jobs whose READ does not wait are mostly given owner 0.
Job job_of(const std::string& node, ReadEnd read_end, std::uint64_t owner = 1,
           PlayerTask task = PlayerTask::speak) {
    Job job;
    job.owner = owner;
    job.node = node;
    job.utterances = {"Hello."};
    job.settings.read_end = read_end;
    job.task = task;
    return job;
}

TEST(TextQueue, TakesOrRefusesEachTextByItsRule) {
    struct Row {
        const char* rule;
        std::size_t waiting;  // texts already queued
        bool queued;          // its READ does not wait for it
        bool node_holds_load;
        std::optional<std::string> refused;
        std::string log;
    };
    // The first row is the least favoured kind of text, queued and from a node without a load, and
    // it still joins with one place free. At the limit only a READ that waits and whose node holds
    // a load gets through.
    const Row rows[] = {
        {"below the limit every text joins", max_queued_texts - 1, true, false, std::nullopt, ""},
        {"at the limit a text nobody waits for is refused: they could pile up without end",
         max_queued_texts, true, true,
         "Speech driver is too busy: " + std::to_string(max_queued_texts) +
             " texts wait to be spoken",
         "queued text refused: the queue is full"},
        {"at the limit a node that holds a load is still served (one READ per node)",
         max_queued_texts, false, true, std::nullopt, ""},
        {"at the limit a READ of a node without a load is refused", max_queued_texts, false, false,
         "Speech driver is too busy", ""},
    };
    for (const Row& row : rows) {
        TextQueue queue;
        // Fills the queue without starting any text, so the limit is reached by waiting texts
        // alone. The question below is put to the queue without pushing the new text.
        for (std::size_t index = 0; index < row.waiting; ++index) {
            queue.push(job_of("node " + std::to_string(index), ReadEnd::spoken));
        }
        const std::optional<Refusal> refusal = queue.refusal(row.queued, row.node_holds_load);
        // The reply is compared as an optional because the last row is refused without a log line:
        // an empty log alone would not tell that refusal from an accepted text.
        EXPECT_EQ(refusal ? std::optional<std::string>(refusal->reply) : std::nullopt, row.refused)
            << row.rule;
        EXPECT_EQ(refusal ? refusal->log : "", row.log) << row.rule;
    }
}

TEST(TextQueue, SpeaksInOrderOfArrivalOneAtATime) {
    TextQueue queue;
    EXPECT_TRUE(queue.idle());
    // push returns how many texts come before the new one, so the first gets 0 and the second 1.
    EXPECT_EQ(queue.push(job_of("a", ReadEnd::spoken, 1)), 0U);
    EXPECT_EQ(queue.push(job_of("b", ReadEnd::queued, 0)), 1U);
    // Taking a text off the queue and marking it as playing are two steps, and each text must go
    // through both before finished is called.
    Job first = queue.take_next();
    queue.playing(first);
    EXPECT_EQ(first.node, "a");
    // The text being spoken counts among those before a newcomer.
    EXPECT_EQ(queue.push(job_of("c", ReadEnd::spoken, 3)), 2U);
    // "a" is being spoken while "b" and "c" wait, which makes 3.
    EXPECT_EQ(queue.texts_left(), 3U);
    EXPECT_FALSE(queue.idle());
    // finished hands back the job that has ended, and its owner tells the driver whose READ to
    // answer.
    EXPECT_EQ(queue.finished().owner, 1U);
    std::vector<std::string> order;
    while (queue.has_next()) {
        Job next = queue.take_next();
        queue.playing(next);
        // The current job has to be read before finished is called, which ends it.
        order.push_back(queue.current()->node);
        queue.finished();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(queue.idle());
}

TEST(TextQueue, NamesTheQueuedTextsAStopLeavesUnspoken) {
    TextQueue queue;
    queue.push(job_of("speaking", ReadEnd::queued, 0));
    queue.push(job_of("waited for", ReadEnd::spoken, 2));
    queue.push(job_of("queued", ReadEnd::queued, 0));
    queue.push(job_of("a route check", ReadEnd::queued, 4, PlayerTask::check_route));
    // The first text is already playing when the list is asked for, so the result covers the text
    // cut short as well as those waiting. "waited for" drops out through its read end, and the
    // route check through its task, although it is marked as queued.
    queue.playing(queue.take_next());
    // Only texts whose READ has already ended with status 0: the others'
    // READs hear of it themselves.
    EXPECT_EQ(queue.unspoken_queued_texts(), (std::vector<std::string>{"speaking", "queued"}));
}

TEST(DriverRules, TheLastUnloadWaitsUntilTheQueueIsSpoken) {
    // The driver leaves when no load is left and its queue is idle.
    LoadTable table = table_holding({{"a", 1}, {"b", 2}});
    TextQueue queue;
    queue.push(job_of("a", ReadEnd::spoken));
    queue.push(job_of("b", ReadEnd::spoken));
    queue.playing(queue.take_next());
    // The load of "b" remains, so this REMOVE is answered at once even though the text of "a" is
    // still being spoken.
    EXPECT_FALSE(table.unload(1, "a", queue.texts_left()).wait_for_end);
    // The table knows nothing of the queue; the caller passes the count, here 2: one text playing
    // and one waiting.
    const UnloadAnswer last = table.unload(2, "b", queue.texts_left());
    EXPECT_TRUE(last.wait_for_end);
    EXPECT_TRUE(table.empty());
    EXPECT_FALSE(queue.idle()) << "two texts are still to be spoken: the driver stays";
    queue.finished();
    queue.playing(queue.take_next());
    EXPECT_FALSE(queue.idle());
    queue.finished();
    EXPECT_TRUE(queue.idle()) << "now it leaves, and REMOVE hears of it";
    // An idle queue does not clear the waiting REMOVE by itself. It stays listed until the driver
    // answers it.
    EXPECT_EQ(table.waiting_unloads(), std::vector<std::uint64_t>{2});
}

// The request is encoded from a node alone, so the version read back was put in by encode_request
// and no caller has to name it.
TEST(ProtocolVersion, EveryRequestNamesItsVersionAndTheDriverItsOwn) {
    std::string_view rest;
    const auto fields = decode_fields(encode_request({{"node", "n"}}) + "text", rest);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(protocol_of(*fields), protocol_version);
    EXPECT_EQ(rest, "text");
    EXPECT_EQ(fields_problem(verb_speak, *fields), std::nullopt);

    struct Row {
        const char* rule;
        std::string value;
        std::optional<int> version;
    };
    // "1234567" would fit an int, so it is refused for its length and not for overflowing.
    const Row rows[] = {
        {"a version is a number", "2", 2},
        {"a later one too", "17", 17},
        {"none below 1: 1 is the protocol before versions were named", "0", std::nullopt},
        {"no sign", "-2", std::nullopt},
        {"nothing after the number", "2a", std::nullopt},
        {"not empty", "", std::nullopt},
        {"no endless number", "1234567", std::nullopt},
    };
    for (const Row& row : rows) {
        const std::map<std::string, std::string> named = {{"protocol", row.value}};
        EXPECT_EQ(protocol_of(named), row.version) << row.rule;
        // Node and anchor are well formed in each row, so only the version can be the problem.
        // "17" raises none: a later version is not refused for being later, only an unreadable one
        // is.
        EXPECT_EQ(
            fields_problem(verb_load, {{"protocol", row.value}, {"node", "n"}, {"anchor", "12.34"}})
                .has_value(),
            !row.version.has_value())
            << row.rule << ": the driver refuses what it cannot read";
    }
    // A missing version gives the same result as an unreadable one, so a caller who must tell the
    // two apart has to look for the field itself.
    EXPECT_EQ(protocol_of({}), std::nullopt) << "a client of version 1 names none";
}

// Each line is checked in both directions, so that what the driver writes is what the client
// reads.
TEST(ProtocolVersion, RepliesOfTheVersionAndOfADriverThatIsGoing) {
    struct Row {
        const char* rule;
        ReplyKind kind;
        std::string text;
        std::string line;
    };
    const Row rows[] = {
        {"the driver names its version first", ReplyKind::version, "2", "VERSION 2\n"},
        {"a driver going away says so apart from a refusal", ReplyKind::gone,
         "Speech driver is being unloaded", "GONE Speech driver is being unloaded\n"},
        {"a refusal is as it was", ReplyKind::fail, "No", "FAIL No\n"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(reply_line(row.kind, row.text), row.line) << row.rule;
        // parse_reply gets the line without its newline. Only the first word is the kind: the
        // rest, spaces included, is the text.
        const std::optional<Reply> parsed = parse_reply(row.line.substr(0, row.line.size() - 1));
        ASSERT_TRUE(parsed.has_value()) << row.rule;
        EXPECT_EQ(parsed->kind, row.kind) << row.rule;
        EXPECT_EQ(parsed->text, row.text) << row.rule;
    }
}

}  // namespace
}  // namespace kevorta::speech
