#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "speech/output/sound_libraries.h"
#include "speech/output/sound_output.h"

namespace kevorta::speech {
namespace {

using Clock = std::chrono::steady_clock;

// How often the server's played position is asked for while we wait on the
// stream; near the end of a text, as soon as the end is due.
constexpr std::chrono::milliseconds timing_interval{200};
constexpr std::chrono::milliseconds shortest_timing_interval{5};

// A stream on PulseAudio (or PipeWire's server) through the asynchronous API,
// on a main loop of our own that is run only while we wait, always with a
// timeout.
//
// A text counts as played only when the server's own played position has
// reached its last sample. A drain is not enough: the server acknowledges
// it once the stream's buffer has gone into the sink's, which at a long
// latency (a sink nobody asked to be quick, a card with a large buffer) is
// seconds ahead of the speakers, and a stream that leaves then takes its
// unplayed sound with it. So after the last sample the stream is kept fed
// with silence, which keeps it playing and its position exact, until the
// position has passed the end; the silence left over goes with the stream.
// Nor is a text played before its own length has passed since its first
// sample went out: no device plays faster than its rate, and a sink may
// report a position ahead of what has been heard (the null sink does, by
// what it takes in at once when a stream starts).
class PulseOutput final : public SoundOutput {
  public:
    ~PulseOutput() override {
        if (timing_ != nullptr) {
            library_->operation_unref(timing_);
        }
        if (stream_ != nullptr) {
            library_->stream_disconnect(stream_);
            library_->stream_unref(stream_);
        }
        if (context_ != nullptr) {
            library_->context_disconnect(context_);
            library_->context_unref(context_);
        }
        if (loop_ != nullptr) {
            library_->mainloop_free(loop_);
        }
    }

    void open(int rate) override {
        library_ = &pulse_library();
        format_.format = PA_SAMPLE_S16LE;
        format_.rate = static_cast<std::uint32_t>(rate);
        format_.channels = 1;
        loop_ = library_->mainloop_new();
        if (loop_ == nullptr) {
            throw SoundError("PulseAudio: cannot make a main loop");
        }
        context_ = library_->context_new(library_->mainloop_get_api(loop_), "KE-VORTA");
        if (context_ == nullptr) {
            throw SoundError("PulseAudio: cannot make a context");
        }
        // PULSE_SERVER, else the user's own server; never one started for us.
        if (library_->context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            fail();
        }
        wait_until([&] {
            const pa_context_state_t state = library_->context_get_state(context_);
            if (!PA_CONTEXT_IS_GOOD(state)) {
                fail();
            }
            return state == PA_CONTEXT_READY;
        });
        stream_ = library_->stream_new(context_, "announcement", &format_, nullptr);
        if (stream_ == nullptr) {
            fail();
        }
        // A quarter of a second from our write to the speakers, asked of the
        // sink itself: a sink left at its longest latency (seconds, when
        // nobody asked for less) would first take what it already holds
        // out again to mix us in, and a recorder of its monitor loses that
        // part. Playing starts with the first samples written: by default it
        // waits until the whole buffer is full, and a short text starts late.
        pa_buffer_attr buffer{};
        buffer.maxlength = static_cast<std::uint32_t>(-1);
        buffer.tlength = static_cast<std::uint32_t>(rate / 4 * 2);   // 250 ms
        buffer.prebuf = static_cast<std::uint32_t>(rate / 100 * 2);  // 10 ms
        buffer.minreq = static_cast<std::uint32_t>(-1);
        buffer.fragsize = static_cast<std::uint32_t>(-1);
        const char* sink = std::getenv("PULSE_SINK");
        if (library_->stream_connect_playback(stream_, sink != nullptr && *sink ? sink : nullptr,
                                              &buffer, PA_STREAM_ADJUST_LATENCY, nullptr,
                                              nullptr) < 0) {
            fail();
        }
        wait_until([&] {
            const pa_stream_state_t state = library_->stream_get_state(stream_);
            if (!PA_STREAM_IS_GOOD(state)) {
                fail();
            }
            return state == PA_STREAM_READY;
        });
    }

    void write(const std::int16_t* samples, std::size_t count) override {
        send(reinterpret_cast<const char*>(samples), count * sizeof *samples);
    }

    std::string finish() override {
        const std::int64_t end = microseconds_of(written_);
        const Clock::time_point heard_at_the_earliest =
            first_sound_ + std::chrono::microseconds(end);
        const std::vector<char> silence(4096, 0);
        last_progress_ = Clock::now();
        next_timing_ = Clock::now();
        for (;;) {
            if (const std::size_t room = writable(); room > 0) {
                write_now(silence.data(), std::min(room, silence.size()), false);
                continue;
            }
            if (timing_answered()) {
                const Clock::time_point now = Clock::now();
                if (played_ >= end) {
                    if (now >= heard_at_the_earliest) {
                        return "sound server";
                    }
                    // The position is there before the sound can be: the
                    // rest is waited out, the stream still fed.
                    last_progress_ = now;
                    next_timing_ = heard_at_the_earliest;
                } else {
                    // The next look when the end is due, or sooner.
                    next_timing_ = std::min(
                        next_timing_, last_timing_ + std::max<Clock::duration>(
                                                         std::chrono::microseconds(end - played_),
                                                         shortest_timing_interval));
                }
            }
            step();
        }
    }

    std::string route() const override {
        std::string where = "PulseAudio";
        if (const char* server = library_->context_get_server(context_)) {
            where += std::string(" at ") + server;
        }
        if (const char* sink = library_->stream_get_device_name(stream_)) {
            where += std::string(", sink ") + sink;
        }
        return where;
    }

  private:
    [[noreturn]] void fail() const {
        throw SoundError(std::string("PulseAudio: ") +
                         library_->strerror(library_->context_errno(context_)));
    }

    template <typename Done>
    void wait_until(Done done) {
        const Clock::time_point give_up = Clock::now() + stall_allowance;
        while (!done()) {
            if (Clock::now() >= give_up) {
                throw SoundStalled();
            }
            iterate(std::chrono::duration_cast<std::chrono::microseconds>(give_up - Clock::now()));
        }
    }

    // Runs the main loop once: waits at most `timeout` for the server.
    void iterate(std::chrono::microseconds timeout) {
        const auto wait = static_cast<int>(std::clamp<std::chrono::microseconds::rep>(
            timeout.count(), 0, std::chrono::microseconds(timing_interval).count()));
        if (library_->mainloop_prepare(loop_, wait) < 0 || library_->mainloop_poll(loop_) < 0 ||
            library_->mainloop_dispatch(loop_) < 0) {
            throw SoundError("PulseAudio: the main loop failed");
        }
        if (stream_ != nullptr && !PA_STREAM_IS_GOOD(library_->stream_get_state(stream_))) {
            fail();
        }
    }

    std::size_t writable() {
        const std::size_t room = library_->stream_writable_size(stream_);
        if (room == static_cast<std::size_t>(-1)) {
            fail();
        }
        return room;
    }

    void send(const char* bytes, std::size_t size) {
        last_progress_ = Clock::now();
        while (size > 0) {
            const std::size_t room = writable();
            if (room == 0) {
                step();
                continue;
            }
            const std::size_t part = std::min(room, size);
            write_now(bytes, part, true);
            bytes += part;
            size -= part;
        }
        // A look at the played position now and then, also while the
        // server still takes all we give it.
        if (Clock::now() >= next_timing_ && timing_ == nullptr) {
            ask_timing();
        }
    }

    void write_now(const char* bytes, std::size_t size, bool sound) {
        if (library_->stream_write(stream_, bytes, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            fail();
        }
        if (sound) {
            if (written_ == 0) {
                first_sound_ = Clock::now();
            }
            written_ += size;
        }
    }

    // One wait for the server: asks for its played position when a look is
    // due, and gives up when it has not moved for the stall allowance.
    void step() {
        const Clock::time_point now = Clock::now();
        if (timing_ == nullptr && now >= next_timing_) {
            ask_timing();
        }
        if (now - last_progress_ >= stall_allowance) {
            throw SoundStalled();
        }
        const Clock::time_point wake =
            std::min(timing_ == nullptr ? next_timing_ : now + timing_interval,
                     last_progress_ + stall_allowance);
        iterate(std::chrono::duration_cast<std::chrono::microseconds>(wake - now) +
                std::chrono::microseconds(1));
        timing_answered();
    }

    void ask_timing() {
        timing_ = library_->stream_update_timing_info(stream_, nullptr, nullptr);
        if (timing_ == nullptr) {
            fail();
        }
    }

    // True once the last look has been answered; takes its position.
    bool timing_answered() {
        if (timing_ == nullptr) {
            return played_known_;
        }
        if (library_->operation_get_state(timing_) == PA_OPERATION_RUNNING) {
            return false;
        }
        library_->operation_unref(timing_);
        timing_ = nullptr;
        last_timing_ = Clock::now();
        next_timing_ = last_timing_ + timing_interval;
        pa_usec_t position = 0;
        if (library_->stream_get_time(stream_, &position) < 0) {
            return false;
        }
        const auto played = static_cast<std::int64_t>(position);
        if (!played_known_ || played > played_) {
            played_ = played;
            played_known_ = true;
            last_progress_ = Clock::now();
            tell_played(std::min(played_, microseconds_of(written_)));
        }
        return true;
    }

    std::int64_t microseconds_of(std::size_t bytes) const {
        const auto frames = static_cast<std::int64_t>(bytes / sizeof(std::int16_t));
        return frames * 1'000'000 / static_cast<std::int64_t>(format_.rate);
    }

    const PulseLibrary* library_ = nullptr;
    pa_sample_spec format_{};
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_operation* timing_ = nullptr;
    std::size_t written_ = 0;  // bytes of sound, the silence after it not counted
    std::int64_t played_ = 0;  // the server's played position, microseconds
    bool played_known_ = false;
    Clock::time_point last_progress_ = Clock::now();
    Clock::time_point next_timing_ = Clock::now();
    Clock::time_point last_timing_ = Clock::now();
    Clock::time_point first_sound_ = Clock::now();
};

}  // namespace

std::unique_ptr<SoundOutput> make_pulse_output() {
    return std::make_unique<PulseOutput>();
}

}  // namespace kevorta::speech
