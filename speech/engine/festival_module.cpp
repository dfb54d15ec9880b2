// The festival library behind the module's C interface (festival_module.h).
//
// Festival is a Scheme interpreter that can run commands, so the caller's
// text never becomes Scheme: it is cut into tokens here, in C++, and handed
// to festival's own modules as an utterance. The only Scheme evaluated is
// the fixed start-up below. No init file is loaded: festival's own would
// load the user's ~/.festivalrc and the like, so its library files are
// required here one by one, and only after each is seen in festival's data
// directory (a name not found there would be looked for in the current one).
#include "speech/engine/festival_module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <festival/festival.h>
#include <speech_tools/EST_Token.h>
#include <speech_tools/EST_error.h>
#include <speech_tools/EST_wave_aux.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// Where festival's collector starts its scan of the C stack (SIOD's own,
// not in its headers).
extern LISP* stack_start_ptr;
extern LISP* stack_limit_ptr;

namespace {

bool started = false;
std::vector<int> kept_files;

// Festival opens the files it keeps (its lexicons, and /dev/null for its
// debug streams, which it goes on writing to) while it starts, and uses them
// by number from then on. Opened from this number up, they are clear of the
// low numbers a process forked to speak gives its pipes and files.
constexpr int kept_descriptor_floor = 100;

// Every free number below the floor held while festival starts, so that
// what it opens lands above it. A limit too low for that leaves the numbers
// as they come: the files are kept all the same.
class LowNumbersHeld {
  public:
    LowNumbersHeld() {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
            limit.rlim_cur < static_cast<rlim_t>(2 * kept_descriptor_floor)) {
            return;
        }
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0) {
            return;
        }
        held_.push_back(null);
        for (;;) {
            const int fd = ::fcntl(null, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) {
                break;
            }
            held_.push_back(fd);
            if (fd >= kept_descriptor_floor) {
                break;
            }
        }
    }
    ~LowNumbersHeld() {
        for (const int fd : held_) {
            ::close(fd);
        }
    }
    LowNumbersHeld(const LowNumbersHeld&) = delete;
    LowNumbersHeld& operator=(const LowNumbersHeld&) = delete;

  private:
    std::vector<int> held_;
};

// The descriptors open in this process now.
std::vector<int> open_descriptors() {
    std::vector<int> found;
    if (DIR* directory = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(directory)) {
            if (entry->d_name[0] != '.') {
                found.push_back(std::atoi(entry->d_name));
            }
        }
        ::closedir(directory);
    }
    std::sort(found.begin(), found.end());
    return found;
}
std::ptrdiff_t stack_allowance = 0;

// The collector finds the values in use by scanning the C stack from the
// frame festival was started in. A later call from a shallower frame (a
// worker, another caller) would leave the values of its own frames unseen
// and freed under it: each call into the module moves the start to its own
// frame, and the work is done in frames below it.
class StackBase {
  public:
    StackBase() : start_(stack_start_ptr), limit_(stack_limit_ptr) { place(); }
    // Once festival has started (before that there is nothing to move).
    void place() {
        if (stack_allowance != 0) {
            stack_start_ptr = &marker_;
            stack_limit_ptr =
                reinterpret_cast<LISP*>(reinterpret_cast<char*>(&marker_) - stack_allowance);
        }
    }
    ~StackBase() {
        stack_start_ptr = start_;
        stack_limit_ptr = limit_;
    }
    StackBase(const StackBase&) = delete;
    StackBase& operator=(const StackBase&) = delete;

  private:
    LISP* start_;
    LISP* limit_;
    LISP marker_ = NIL;
};
int voice_rate = 0;

void tell(char* reason, size_t reason_size, const std::string& text) {
    if (reason_size > 0) {
        std::snprintf(reason, reason_size, "%s", text.c_str());
    }
}

bool is_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// What festival's init.scm loads for synthesis, in its order, without the
// user's and the site's files and without the audio setup (festival never
// plays here).
const char* const library_files[] = {
    "cstr",      "festival",   "module_description",
    "synthesis", "intonation", "duration",
    "lexicons",  "pauses",     "pos",
    "phrase",    "postlex",    "voices",
    "languages", "token",      "tts",
};

bool evaluate(const std::string& form) {
    return festival_eval_command(EST_String(form.c_str())) != 0;
}

EST_String scheme_string(const char* name) {
    const LISP value = siod_get_lval(name, nullptr);
    return value == NIL ? EST_String("") : EST_String(get_c_string(value));
}

// An utterance of the text's tokens, cut as festival's own Text module cuts
// a text, with the voice's token settings. The utterance is festival's, as
// a Scheme value protected from its collector until release().
struct TokenUtterance {
    EST_Utterance* utterance = nullptr;
    LISP value = NIL;

    explicit TokenUtterance(const char* text, size_t size) {
        utterance = new EST_Utterance;
        utterance->f.set("type", "Tokens");
        utterance->create_relation("Token");
        EST_TokenStream tokens;
        tokens.open_string(EST_String(text, static_cast<int>(size), 0, static_cast<int>(size)));
        tokens.set_WhiteSpaceChars(scheme_string("token.whitespace"));
        tokens.set_SingleCharSymbols(scheme_string("token.singlecharsymbols"));
        tokens.set_PunctuationSymbols(scheme_string("token.punctuation"));
        tokens.set_PrePunctuationSymbols(scheme_string("token.prepunctuation"));
        while (!tokens.eof()) {
            EST_Token token = tokens.get();
            if (token.string() == "") {
                continue;
            }
            EST_Item* item = utterance->relation("Token")->append();
            item->set_name(token.string());
            item->set("whitespace", token.whitespace());
            item->set("punc", token.punctuation());
            item->set("prepunctuation", token.prepunctuation());
        }
        value = siod(utterance);
        gc_protect(&value);
    }
    TokenUtterance(const TokenUtterance&) = delete;
    TokenUtterance& operator=(const TokenUtterance&) = delete;
    // The collector frees the utterance once nothing holds it.
    ~TokenUtterance() { gc_unprotect(&value); }

    // Applies festival's function `name` to the utterance, as data.
    void apply(const char* name) const { (void)leval(cons(rintern(name), cons(value, NIL)), NIL); }
};

// Runs `work` with festival's errors caught: festival reports one by a
// long jump out of whatever it was doing. False when one came.
template <typename Work>
bool caught(const Work& work) {
    jmp_buf* const outer = est_errjmp;
    const long outer_ok = errjmp_ok;
    jmp_buf here;
    est_errjmp = &here;
    errjmp_ok = 1;
    bool done = false;
    if (setjmp(here) == 0) {
        work();
        done = true;
    }
    est_errjmp = outer;
    errjmp_ok = outer_ok;
    return done;
}

// The samples of the wave festival made for `utterance`, handed on in runs.
bool hand_on_wave(const TokenUtterance& utterance, kevorta_festival_chunk chunk, void* user,
                  bool& stopped) {
    EST_Relation* waves = utterance.utterance->relation("Wave");
    if (waves == nullptr || waves->head() == nullptr) {
        return false;
    }
    EST_Wave* wave_made = wave(waves->head()->f("wave"));
    if (wave_made == nullptr || wave_made->num_channels() != 1 || wave_made->sample_rate() <= 0) {
        return false;
    }
    constexpr int run = 4096;
    std::vector<int16_t> samples;
    samples.reserve(run);
    const int total = wave_made->num_samples();
    for (int start = 0; start < total && !stopped; start += run) {
        samples.clear();
        for (int index = start; index < std::min(total, start + run); ++index) {
            samples.push_back(wave_made->a_no_check(index));
        }
        stopped = chunk(user, samples.data(), samples.size(), wave_made->sample_rate()) == 0;
    }
    return true;
}

bool synthesize(const char* text, size_t size, kevorta_festival_chunk chunk, void* user,
                bool& stopped) {
    TokenUtterance utterance(text, size);
    if (!caught([&] { utterance.apply("utt.synth"); })) {
        return false;
    }
    return hand_on_wave(utterance, chunk, user, stopped);
}

// A word festival's lexicon lacks, said as flite says it. Festival's own
// letter-to-sound rules are trained on the same dictionary, but they are
// Scheme that festival reads at the first such word: some 75 ms, paid again
// by every process forked to speak, and a driver starts anew at each logon.
// Flite's are compiled and take microseconds. Festival's syllabification
// and stress rules then make the entry, as they would of its own rules'
// phones. The word and the phones are data, never read as Scheme.
//
// Flite is loaded on its own (its names, such as val_string, are also
// names of festival's speech tools), as the engine loads it.
struct FliteLexicon {
    void* lexicon = nullptr;
    void* (*lookup)(const void*, const char*, const char*, const void*) = nullptr;
    const void* (*car)(const void*) = nullptr;
    const void* (*cdr)(const void*) = nullptr;
    const char* (*string)(const void*) = nullptr;
    void (*release)(void*) = nullptr;

    static const FliteLexicon& loaded() {
        static const FliteLexicon flite = [] {
            FliteLexicon found;
            void* engine = ::dlopen("libflite.so.1", RTLD_LAZY | RTLD_LOCAL);
            void* words = engine != nullptr
                              ? ::dlopen("libflite_cmulex.so.1", RTLD_LAZY | RTLD_LOCAL)
                              : nullptr;
            if (words == nullptr) {
                return found;
            }
            const auto symbol = [&](void* library, const char* name, auto& function) {
                function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                    ::dlsym(library, name));
                return function != nullptr;
            };
            void* (*init)() = nullptr;
            if (symbol(words, "cmu_lex_init", init) && symbol(engine, "lex_lookup", found.lookup) &&
                symbol(engine, "val_car", found.car) && symbol(engine, "val_cdr", found.cdr) &&
                symbol(engine, "val_string", found.string) &&
                symbol(engine, "delete_val", found.release)) {
                found.lexicon = init();
            }
            return found;
        }();
        return flite;
    }
};

LISP flite_letter_rules(LISP word, LISP /*features*/) {
    const FliteLexicon& flite = FliteLexicon::loaded();
    std::string lower = get_c_string(word);
    bool letters = !lower.empty();
    for (char& character : lower) {
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
        letters = letters && character >= 'a' && character <= 'z';
    }
    LISP syllables = NIL;
    if (letters && flite.lexicon != nullptr) {
        void* phones = flite.lookup(flite.lexicon, lower.c_str(), nullptr, nullptr);
        LISP list = NIL;
        for (const void* phone = phones; phone != nullptr; phone = flite.cdr(phone)) {
            list = cons(rintern(flite.string(flite.car(phone))), list);
        }
        flite.release(phones);
        syllables = leval(cons(rintern("cmulex_mosyl_phstress"),
                               cons(cons(rintern("quote"), cons(reverse(list), NIL)), NIL)),
                          NIL);
    }
    return cons(word, cons(NIL, cons(syllables, NIL)));
}

int try_word(void* user, const int16_t* /*samples*/, size_t /*count*/, int rate) {
    *static_cast<int*>(user) = rate;
    return 1;
}

int first_start(StackBase& base, long heap_cells, const char* festival_voice, int* rate,
                char* reason, size_t reason_size) {
    // Only a name of letters, digits and underscores becomes the call that
    // selects the voice.
    const std::string voice = festival_voice;
    if (voice.empty() || !std::all_of(voice.begin(), voice.end(), [](unsigned char character) {
            return std::isalnum(character) || character == '_';
        })) {
        tell(reason, reason_size, "no such festival voice: " + voice);
        return 0;
    }
    const std::string data = festival_datadir;
    if (!is_file(data + "/siod.scm")) {
        tell(reason, reason_size, "festival is not installed (" + data + "/siod.scm is missing)");
        return 0;
    }
    for (const char* file : library_files) {
        if (!is_file(data + "/" + file + ".scm")) {
            tell(reason, reason_size,
                 "festival is not installed whole (" + data + "/" + file + ".scm is missing)");
            return 0;
        }
    }
    const std::vector<int> before = open_descriptors();
    std::optional<LowNumbersHeld> low_numbers_held(std::in_place);
    festival_initialize(0, static_cast<int>(heap_cells));
    stack_allowance =
        reinterpret_cast<char*>(stack_start_ptr) - reinterpret_cast<char*>(stack_limit_ptr);
    base.place();
    if (!evaluate("(load (path-append datadir \"siod.scm\"))")) {
        tell(reason, reason_size, "festival could not load its library");
        return 0;
    }
    for (const char* file : library_files) {
        if (!evaluate(std::string("(require '") + file + ")")) {
            tell(reason, reason_size, std::string("festival could not load its ") + file);
            return 0;
        }
    }
    // The voices festival found define their selecting functions.
    const std::string selection = "voice_" + voice;
    if (siod_get_lval(selection.c_str(), nullptr) == NIL || !evaluate("(" + selection + ")")) {
        tell(reason, reason_size, "festival has no voice " + voice);
        return 0;
    }
    // Words the lexicon lacks go to flite's letter rules (see above), when
    // the voice's lexicon is the CMU one they were trained for. Set before
    // the lexicon is first used: setting it closes the lexicon's file,
    // which must then be opened while the low numbers are held.
    if (FliteLexicon::loaded().lexicon != nullptr &&
        siod_get_lval("cmulex_mosyl_phstress", nullptr) != NIL &&
        scheme_string("cmulex_version") != "") {
        init_subr_2("kevorta_flite_letter_rules", flite_letter_rules,
                    "A word's entry by flite's letter-to-sound rules.");
        if (!evaluate("(lex.set.lts.method 'kevorta_flite_letter_rules)")) {
            tell(reason, reason_size, "festival could not take flite's letter-to-sound rules");
            return 0;
        }
    }
    // One short word, so that a voice that cannot speak fails here, and its
    // rate is known before the first text.
    bool stopped = false;
    int tried_rate = 0;
    if (!synthesize("a", 1, try_word, &tried_rate, stopped) || tried_rate <= 0) {
        tell(reason, reason_size, "festival's voice " + voice + " made no sound");
        return 0;
    }
    low_numbers_held.reset();
    // Whatever festival opened and keeps, of any kind, must outlive the
    // closing of descriptors in a process forked to speak: a number closed
    // there would be given to a pipe, and festival would write its debug
    // lines or read its lexicon through it.
    for (const int fd : open_descriptors()) {
        if (!std::binary_search(before.begin(), before.end(), fd)) {
            (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
            kept_files.push_back(fd);
        }
    }
    voice_rate = tried_rate;
    *rate = voice_rate;
    return 1;
}

__attribute__((noinline)) int synthesize_text(const char* text, size_t size,
                                              kevorta_festival_chunk chunk, void* user,
                                              char* reason, size_t reason_size) {
    if (voice_rate <= 0) {
        tell(reason, reason_size, "festival is not started");
        return 0;
    }
    bool stopped = false;
    if (!synthesize(text, size, chunk, user, stopped)) {
        tell(reason, reason_size, "festival produced no sound");
        return 0;
    }
    return 1;
}

__attribute__((noinline)) int words_of(const char* text, size_t size, kevorta_festival_word word,
                                       void* user, char* reason, size_t reason_size) {
    if (voice_rate <= 0) {
        tell(reason, reason_size, "festival is not started");
        return 0;
    }
    TokenUtterance utterance(text, size);
    // The first steps of festival's own synthesis, up to the one that
    // drops the punctuation its Token step made words of.
    if (!caught([&] {
            for (const char* step : {"Token_POS", "Token", "POS", "Phrasify", "Word", "Pauses"}) {
                utterance.apply(step);
            }
        })) {
        tell(reason, reason_size, "festival could not read the text");
        return 0;
    }
    EST_Relation* words = utterance.utterance->relation("Word");
    for (EST_Item* item = words == nullptr ? nullptr : words->head(); item != nullptr;
         item = inext(item)) {
        std::string name(item->name());
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char character) { return std::tolower(character); });
        word(user, name.data(), name.size());
    }
    return 1;
}
// Festival starts once per process: a start that failed fails again with
// the same reason.
__attribute__((noinline)) int start(StackBase& base, long heap_cells, const char* festival_voice,
                                    int* rate, char* reason, size_t reason_size) {
    static std::string failure;
    if (started) {
        *rate = voice_rate;
        if (voice_rate > 0) {
            return 1;
        }
        tell(reason, reason_size, failure);
        return 0;
    }
    started = true;
    if (first_start(base, heap_cells, festival_voice, rate, reason, reason_size) != 0) {
        return 1;
    }
    failure = reason_size > 0 ? reason : "festival did not start";
    return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int kevorta_festival_start(long heap_cells,
                                                                  const char* festival_voice,
                                                                  int* rate, char* reason,
                                                                  size_t reason_size) {
    StackBase base;
    return start(base, heap_cells, festival_voice, rate, reason, reason_size);
}

__attribute__((visibility("default"))) int kevorta_festival_synthesize(const char* text,
                                                                       size_t size,
                                                                       kevorta_festival_chunk chunk,
                                                                       void* user, char* reason,
                                                                       size_t reason_size) {
    const StackBase base;
    return synthesize_text(text, size, chunk, user, reason, reason_size);
}

__attribute__((visibility("default"))) size_t kevorta_festival_descriptors(int* descriptors,
                                                                           size_t room) {
    std::copy_n(kept_files.begin(), std::min(room, kept_files.size()), descriptors);
    return kept_files.size();
}

__attribute__((visibility("default"))) int kevorta_festival_words(const char* text, size_t size,
                                                                  kevorta_festival_word word,
                                                                  void* user, char* reason,
                                                                  size_t reason_size) {
    const StackBase base;
    return words_of(text, size, word, user, reason, reason_size);
}
}
