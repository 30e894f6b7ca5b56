// floor-sort [--threads=N] FILE: the distinct lines of FILE in byte order, as `LC_ALL=C sort -u`
// writes them, by the plainest fast route there is on bytes, as the benchmark's lower bound for
// the command. Nothing here knows of the runtime or the module.
//
// The file is mapped, each line becomes a 16-byte record (its next 8 bytes big-endian, its
// offset and length), the records are scattered by their first byte in parallel and each
// bucket is sorted by an in-place MSD radix sort, split among the threads. Repeats are marked
// where the sort finds them equal and dropped as the output is gathered: short lines copied
// into blocks, long ones written from the mapping, the blocks gathered by all threads and
// written in order by one.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Record {
    std::uint64_t prefix;
    // offset << 25 | min(length, kLongLength) << 1 | repeat bit
    std::uint64_t spot;
};

constexpr std::uint64_t kLongLength = (std::uint64_t{1} << 24) - 1;
constexpr std::size_t kInsertionLimit = 24;
constexpr std::size_t kDepthLimit = 96;
constexpr std::size_t kInPlaceFrom = 2048;

std::uint64_t prefix_at(const unsigned char *line, std::size_t size, std::size_t from) {
    unsigned char word[8] = {};
    if (from < size) std::memcpy(word, line + from, std::min<std::size_t>(size - from, 8));
    std::uint64_t value;
    std::memcpy(&value, word, 8);
    return __builtin_bswap64(value);
}

struct Text {
    const unsigned char *bytes;
    std::size_t size;  // every line, the last included, ends with '\n' within it

    std::uint64_t offset(const Record &r) const { return r.spot >> 25; }
    const unsigned char *line(const Record &r) const { return bytes + offset(r); }
    std::size_t length(const Record &r) const {
        const std::uint64_t stored = r.spot >> 1 & kLongLength;
        if (stored < kLongLength) return stored;
        const unsigned char *start = line(r);
        return static_cast<const unsigned char *>(std::memchr(start, '\n', bytes + size - start)) -
               start;
    }
};

bool marked(const Record &r) {
    return (r.spot & 1) != 0;
}
void mark(Record &r) {
    r.spot |= 1;
}

Record make_record(const Text &text, std::size_t offset, std::size_t length) {
    const std::uint64_t stored = std::min<std::uint64_t>(length, kLongLength);
    return {prefix_at(text.bytes + offset, length, 0), offset << 25 | stored << 1};
}

// 0 for a line ending before `depth`, else 1 + its byte there.
unsigned bucket(const Text &text, const Record &r, std::size_t depth, unsigned shift) {
    return text.length(r) <= depth ? 0 : 1 + static_cast<unsigned>(r.prefix >> shift & 0xff);
}

struct Range {
    Record *records;
    std::size_t count;
    std::size_t depth;  // the records agree on this many leading bytes
    std::size_t word;   // their prefixes hold the 8 bytes from here
};

int compare(const Text &text, const Record &a, const Record &b, std::size_t word) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    const std::size_t after = word + 8, a_size = text.length(a), b_size = text.length(b);
    if (a_size > after && b_size > after) {
        const int c = std::memcmp(text.line(a) + after, text.line(b) + after,
                                  std::min(a_size, b_size) - after);
        if (c != 0) return c;
    }
    return a_size < b_size ? -1 : a_size > b_size;
}

void finish_by_comparison(const Text &text, const Range &range) {
    auto before = [&](const Record &a, const Record &b) {
        return compare(text, a, b, range.word) < 0;
    };
    if (range.count <= kInsertionLimit) {
        for (std::size_t i = 1; i < range.count; ++i) {
            const Record r = range.records[i];
            std::size_t j = i;
            for (; j > 0 && before(r, range.records[j - 1]); --j)
                range.records[j] = range.records[j - 1];
            range.records[j] = r;
        }
    } else {
        std::sort(range.records, range.records + range.count, before);
    }
    for (std::size_t i = 1; i < range.count; ++i)
        if (compare(text, range.records[i - 1], range.records[i], range.word) == 0)
            mark(range.records[i]);
}

// Whether every line goes on past the loaded word and holds the same word there: eight
// passes that would each move nothing, skipped at once.
bool share_word(const Text &text, const Range &range) {
    for (std::size_t i = 0; i < range.count; ++i) {
        const Record &r = range.records[i];
        if (r.prefix != range.records[0].prefix || text.length(r) < range.word + 8) return false;
    }
    return true;
}

// One radix pass at the range's depth (after skipping bytes all its lines share); returns the
// parts left to sort through `emit`, or finishes the range itself when it is small.
template <typename Emit>
void radix_pass(const Text &text, Range range, Emit &&emit) {
    for (;;) {
        if (range.count <= kInsertionLimit || range.depth >= kDepthLimit) {
            finish_by_comparison(text, range);
            return;
        }
        if (range.depth == range.word + 8) {
            for (std::size_t i = 0; i < range.count; ++i) {
                Record &r = range.records[i];
                r.prefix = prefix_at(text.line(r), text.length(r), range.depth);
            }
            range.word = range.depth;
        }
        if (range.depth == range.word && share_word(text, range)) {
            range.depth = range.word + 8;
            continue;
        }
        const unsigned shift = 56 - 8 * static_cast<unsigned>(range.depth - range.word);
        std::size_t counts[257] = {};
        for (std::size_t i = 0; i < range.count; ++i)
            ++counts[bucket(text, range.records[i], range.depth, shift)];
        if (counts[0] == range.count) {
            for (std::size_t i = 1; i < range.count; ++i) mark(range.records[i]);
            return;
        }
        if (std::find(counts + 1, counts + 257, range.count) != counts + 257) {
            ++range.depth;
            continue;
        }
        std::size_t next[257], ends[257], start = 0;
        for (int b = 0; b < 257; ++b) {
            next[b] = start;
            start += counts[b];
            ends[b] = start;
        }
        for (unsigned b = 0; b < 257; ++b) {
            while (next[b] < ends[b]) {
                Record carried = range.records[next[b]];
                for (unsigned home = bucket(text, carried, range.depth, shift); home != b;
                     home = bucket(text, carried, range.depth, shift))
                    std::swap(carried, range.records[next[home]++]);
                range.records[next[b]++] = carried;
            }
        }
        for (std::size_t i = 1; i < counts[0]; ++i) mark(range.records[i]);
        for (int b = 1; b < 257; ++b) {
            const std::size_t from = ends[b] - counts[b];
            if (counts[b] > 1)
                emit(Range{range.records + from, counts[b], range.depth + 1, range.word});
        }
        return;
    }
}

void sort_range(const Text &text, const Range &range) {
    radix_pass(text, range, [&](const Range &part) { sort_range(text, part); });
}

// Ranges handed among the threads: one larger than `split_above` is cut by one pass and its
// parts go back to the pool, so that one big bucket does not leave the others idle.
struct Pool {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Range> ranges;
    std::size_t busy = 0;
    std::size_t split_above = 0;
};

void sort_from_pool(const Text &text, Pool &pool) {
    std::unique_lock<std::mutex> hold(pool.lock);
    for (;;) {
        pool.wake.wait(hold, [&] { return !pool.ranges.empty() || pool.busy == 0; });
        if (pool.ranges.empty()) return;
        const Range range = pool.ranges.back();
        pool.ranges.pop_back();
        ++pool.busy;
        hold.unlock();
        if (range.count > pool.split_above) {
            std::vector<Range> parts;
            radix_pass(text, range, [&](const Range &part) { parts.push_back(part); });
            hold.lock();
            pool.ranges.insert(pool.ranges.end(), parts.begin(), parts.end());
            std::sort(pool.ranges.begin(), pool.ranges.end(),
                      [](const Range &a, const Range &b) { return a.count < b.count; });
        } else {
            sort_range(text, range);
            hold.lock();
        }
        --pool.busy;
        pool.wake.notify_all();
    }
}

template <typename Work>
void run_threads(unsigned threads, Work &&work) {
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work, t);
    work(0u);
    for (auto &h : helpers) h.join();
}

// The records of every line, scattered by first byte (bucket 0: empty lines) into `records`;
// `bucket_starts` receives where each bucket begins.
// Records, left uninitialised until written: zeroing them first would be one more pass.
struct Records {
    std::unique_ptr<Record[]> owned;
    std::size_t count = 0;
    Record *data() const { return owned.get(); }
    std::size_t size() const { return count; }
    Record &operator[](std::size_t i) const { return owned[i]; }
};

void make_records(const Text &text, unsigned threads, Records &records,
                  std::size_t bucket_starts[258]) {
    // Each thread takes the lines starting in its share of the bytes.
    std::vector<std::size_t> cut(threads + 1);
    cut[0] = 0;
    cut[threads] = text.size;
    for (unsigned t = 1; t < threads; ++t) {
        std::size_t at = text.size * t / threads;
        const void *newline = std::memchr(text.bytes + at, '\n', text.size - at);
        cut[t] = std::max(
            cut[t - 1],
            static_cast<std::size_t>(static_cast<const unsigned char *>(newline) - text.bytes + 1));
    }
    std::vector<std::size_t> counts(threads * 257, 0);
    auto each_line = [&](unsigned t, auto &&visit) {
        std::size_t at = cut[t];
        while (at < cut[t + 1]) {
            const auto *end = static_cast<const unsigned char *>(
                std::memchr(text.bytes + at, '\n', cut[t + 1] - at));
            const std::size_t length = end - text.bytes - at;
            visit(at, length);
            at += length + 1;
        }
    };
    run_threads(threads, [&](unsigned t) {
        std::size_t *mine = &counts[t * 257];
        each_line(t, [&](std::size_t at, std::size_t length) {
            ++mine[length == 0 ? 0 : 1 + text.bytes[at]];
        });
    });
    std::size_t total = 0;
    for (int b = 0; b < 257; ++b) {
        bucket_starts[b] = total;
        for (unsigned t = 0; t < threads; ++t) {
            const std::size_t c = counts[t * 257 + b];
            counts[t * 257 + b] = total;
            total += c;
        }
    }
    bucket_starts[257] = total;
    records.owned.reset(new Record[total]);
    records.count = total;
    run_threads(threads, [&](unsigned t) {
        std::size_t *next = &counts[t * 257];
        each_line(t, [&](std::size_t at, std::size_t length) {
            records[next[length == 0 ? 0 : 1 + text.bytes[at]]++] = make_record(text, at, length);
        });
    });
}

void sort_records(const Text &text, unsigned threads, Records &records,
                  const std::size_t bucket_starts[258]) {
    Pool pool;
    pool.split_above = std::max<std::size_t>(records.size() / (4 * threads), 1 << 14);
    for (std::size_t i = bucket_starts[0] + 1; i < bucket_starts[1]; ++i) mark(records[i]);
    for (int b = 1; b < 257; ++b) {
        const std::size_t count = bucket_starts[b + 1] - bucket_starts[b];
        if (count > 1) pool.ranges.push_back(Range{records.data() + bucket_starts[b], count, 1, 0});
    }
    std::sort(pool.ranges.begin(), pool.ranges.end(),
              [](const Range &a, const Range &b) { return a.count < b.count; });
    run_threads(threads, [&](unsigned) { sort_from_pool(text, pool); });
}

bool write_all(int fd, iovec *pieces, int count) {
    while (count > 0) {
        const int now = std::min(count, IOV_MAX);
        ssize_t written = writev(fd, pieces, now);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        while (count > 0 && static_cast<std::size_t>(written) >= pieces->iov_len) {
            written -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char *>(pieces->iov_base) + written;
            pieces->iov_len -= written;
        }
    }
    return true;
}

// One block of output: the distinct lines of a slice of records, short ones copied in, long
// ones pointed at.
struct Block {
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t capacity = 0;
    std::vector<iovec> pieces;
    std::size_t chunk = SIZE_MAX;  // which slice it holds, once gathered
};

void gather(const Text &text, const Record *records, std::size_t count, Block &block) {
    block.pieces.clear();
    std::size_t used = 0;
    unsigned char *base = block.buffer.get();
    for (std::size_t i = 0; i < count; ++i) {
        if (marked(records[i])) continue;
        const unsigned char *line = text.line(records[i]);
        const std::size_t size = text.length(records[i]) + 1;
        if (size >= kInPlaceFrom || used + size > block.capacity) {
            block.pieces.push_back({const_cast<unsigned char *>(line), size});
            continue;
        }
        std::memcpy(base + used, line, size);
        iovec *last = block.pieces.empty() ? nullptr : &block.pieces.back();
        if (last != nullptr &&
            static_cast<unsigned char *>(last->iov_base) + last->iov_len == base + used)
            last->iov_len += size;
        else
            block.pieces.push_back({base + used, size});
        used += size;
    }
}

bool write_distinct(const Text &text, unsigned threads, const Records &records) {
    const std::size_t average = records.size() == 0 ? 1 : text.size / records.size() + 1;
    constexpr std::size_t kBlockBytes = 1 << 19;
    const std::size_t per_chunk = std::max<std::size_t>(kBlockBytes / average / 2, 64);
    const std::size_t chunks = (records.size() + per_chunk - 1) / per_chunk;
    if (threads == 1) {
        Block block;
        block.buffer.reset(new unsigned char[kBlockBytes]);
        block.capacity = kBlockBytes;
        for (std::size_t c = 0; c < chunks; ++c) {
            const std::size_t from = c * per_chunk;
            gather(text, records.data() + from, std::min(per_chunk, records.size() - from), block);
            if (!write_all(1, block.pieces.data(), static_cast<int>(block.pieces.size())))
                return false;
        }
        return true;
    }
    // Blocks in a ring: chunk c is gathered into block c % slots once chunk c - slots has been
    // written from it.
    const std::size_t slots = 2 * threads;
    std::vector<Block> blocks(slots);
    for (Block &b : blocks) {
        b.buffer.reset(new unsigned char[kBlockBytes]);
        b.capacity = kBlockBytes;
    }
    std::mutex lock;
    std::condition_variable changed;
    std::size_t written = 0;  // chunks written so far
    std::atomic<std::size_t> next_chunk{0};
    bool failed = false;
    std::vector<std::thread> gatherers;
    for (unsigned t = 0; t < threads; ++t) {
        gatherers.emplace_back([&] {
            for (;;) {
                const std::size_t c = next_chunk.fetch_add(1);
                if (c >= chunks) return;
                Block &block = blocks[c % slots];
                {
                    std::unique_lock<std::mutex> hold(lock);
                    changed.wait(hold, [&] { return failed || written + slots > c; });
                    if (failed) return;
                }
                const std::size_t from = c * per_chunk;
                gather(text, records.data() + from, std::min(per_chunk, records.size() - from),
                       block);
                std::lock_guard<std::mutex> hold(lock);
                block.chunk = c;
                changed.notify_all();
            }
        });
    }
    for (std::size_t c = 0; c < chunks && !failed; ++c) {
        Block &block = blocks[c % slots];
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return block.chunk == c; });
        }
        const bool ok = write_all(1, block.pieces.data(), static_cast<int>(block.pieces.size()));
        std::lock_guard<std::mutex> hold(lock);
        failed = !ok;
        written = c + 1;
        changed.notify_all();
    }
    for (auto &g : gatherers) g.join();
    return !failed;
}

unsigned parse_threads(const char *text) {
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 256) {
        std::fprintf(stderr, "floor-sort: not a thread count: %s\n", text);
        std::exit(2);
    }
    return static_cast<unsigned>(value);
}

}  // namespace

int main(int argc, char **argv) {
    unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0)
            threads = parse_threads(argv[i] + 10);
        else if (path == nullptr)
            path = argv[i];
        else
            path = "";
    }
    if (path == nullptr || *path == '\0') {
        std::fprintf(stderr, "usage: floor-sort [--threads=N] FILE\n");
        return 2;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        std::perror(path);
        return 2;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size == 0) return 0;
    // Mapped read-only, so that no page is copied. A file whose last line has no newline
    // gets one: the byte past the end is in the last page, made writable (copying that page
    // alone); a file filling its last page exactly is read into memory instead.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *mapped = mmap(nullptr, size + 1, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED) {
        std::perror(path);
        return 2;
    }
    auto *bytes = static_cast<unsigned char *>(mapped);
    std::size_t text_size = size;
    if (bytes[size - 1] != '\n') {
        if (size % page == 0) {
            bytes = static_cast<unsigned char *>(std::malloc(size + 1));
            std::size_t got = 0;
            while (bytes != nullptr && got < size) {
                const ssize_t n = pread(fd, bytes + got, size - got, static_cast<off_t>(got));
                if (n <= 0 && errno != EINTR) {
                    std::perror(path);
                    return 2;
                }
                if (n > 0) got += static_cast<std::size_t>(n);
            }
            if (bytes == nullptr) return 2;
        } else {
            unsigned char *last_page = bytes + size / page * page;
            if (mprotect(last_page, page, PROT_READ | PROT_WRITE) != 0) {
                std::perror(path);
                return 2;
            }
        }
        bytes[size] = '\n';
        text_size = size + 1;
    }
    const Text text{bytes, text_size};
    // A thread for each MiB at most: on a small file, starting them costs more than they save.
    threads = static_cast<unsigned>(std::clamp<std::size_t>(text_size >> 20, 1, threads));
    Records records;
    std::size_t bucket_starts[258];
    make_records(text, threads, records, bucket_starts);
    sort_records(text, threads, records, bucket_starts);
    if (!write_distinct(text, threads, records)) {
        std::perror("floor-sort: write");
        return 2;
    }
    return 0;
}
