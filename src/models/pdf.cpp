// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/pdf.h"

#include "models/merge_fidelity.h"
// The command-line executable compiles this unit with BRISVANE_MERGE_ONLY: it then holds the QPDF merges
// and the file-name helpers alone, so the executable needs no MuPDF. (Windows' linker keeps every
// reference of a unit it links, used or not.)
#if !defined(BRISVANE_MERGE_ONLY)
#include "models/mupdf.h"
#endif
#include "models/pdf_error.h"
#include "models/safe_output.h"

#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "platform/disk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace brisvane {

namespace fs = std::filesystem;

namespace {

// ---- Common to all operations -------------------------------------------------------------------------

// The path's text as the caller passed it, in UTF-8 (what messages show and what QPDF and MuPDF take).
std::string text_of(const fs::path& p)
{
    const std::u8string u = p.u8string();
    return {u.begin(), u.end()};
}

std::string name_of(const fs::path& p)
{
    return text_of(p.filename());
}

bool is_file(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

void check_exists(const fs::path& p)
{
    if (!is_file(p))
        throw PdfError::not_found("No existe el archivo: " + text_of(p));
}

PdfError protected_pdf(const fs::path& p)
{
    return PdfError::invalid("El PDF está protegido con contraseña (no soportado aquí): " + text_of(p));
}

PdfError damaged_tree(const fs::path& p)
{
    return PdfError::invalid("El árbol de páginas del PDF está dañado: " + text_of(p));
}

// A library's or the system's text, after a Spanish lead that names the file it concerns.
PdfError failure(const std::string& lead, const std::string& file, const std::string& detail)
{
    return PdfError::invalid(lead + file + (detail.empty() ? "" : " (" + detail + ")"));
}

const char* const CANNOT_READ = "No se pudo leer el PDF: ";
const char* const CANNOT_WRITE = "No se pudo escribir el archivo: ";

// The text of a library's error without what a message names anyway: QPDF's own errors carry the file's
// name, the object and the offset before their detail.
std::string detail_of(const std::exception& e)
{
    if (const auto* q = dynamic_cast<const QPDFExc*>(&e))
        return q->getMessageDetail().empty() ? e.what() : q->getMessageDetail();
    return e.what();
}

// Runs the part of an operation that reads the file `p`: errors of QPDF, MuPDF's wrapper and the system
// leave it as PdfError naming `p`; PdfError passes unchanged.
template <class F> decltype(auto) reading(const fs::path& p, F&& part)
{
    try {
        return part();
    } catch (const PdfError&) {
        throw;
    } catch (const QPDFExc& e) {
        // QPDF's page tree faults (a loop, a shared branch) are damage to the tree.
        if (e.getErrorCode() == qpdf_e_pages)
            throw damaged_tree(p);
        throw failure(CANNOT_READ, text_of(p), detail_of(e));
    } catch (const std::exception& e) {
        throw failure(CANNOT_READ, text_of(p), detail_of(e));
    }
}

// Runs one operation; whatever else fails in it (the system out of memory, a write) leaves it as PdfError
// naming the output.
template <class F> void trapped(const fs::path& output, F&& operation)
{
    try {
        operation();
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw failure(CANNOT_WRITE, text_of(output), detail_of(e));
    }
}

// ---- Page copying with QPDF ---------------------------------------------------------------------------

class FileSource;

// The files that the sources reading through one cache hold open: at most `limit` at once. Opening one more
// closes the one read least recently, which opens again when it is read next (see FileSource), so a merge
// holds a few files open whatever the number of its inputs, and never runs into the system's limit of open
// files (often 1 024, 512 streams for Windows' C library). Not shared between threads.
class OpenFiles {
public:
    explicit OpenFiles(std::size_t limit) : _limit(limit) { _open.reserve(limit); }

    // Makes room for one more open file, closing the least recently read one when the limit is reached.
    void make_room() noexcept;
    // `source` has opened its file (after make_room()); it counts as the most recently read. Never throws.
    void opened(FileSource& source) noexcept { _open.push_back({&source, ++_clock}); }
    // `source` reads its file.
    void read(const FileSource& source) noexcept
    {
        for (auto& [s, used] : _open)
            if (s == &source) {
                used = ++_clock;
                return;
            }
    }
    // `source` has closed its file.
    void closed(const FileSource& source) noexcept
    {
        for (std::size_t i = 0; i < _open.size(); ++i)
            if (_open[i].first == &source) {
                _open[i] = _open.back();
                _open.pop_back();
                return;
            }
    }

private:
    std::size_t _limit;
    std::vector<std::pair<FileSource*, std::uint64_t>> _open; // each with when it was last read
    std::uint64_t _clock = 0;
};

// The read cache of a merge's inputs: small blocks, each holding an aligned part of one input, the least
// recently used one refilled on a miss. The merge reads its inputs one after the other, while copying and
// again while writing, through one cache, so a merge of many files keeps no block per file. Parsing jumps
// between a file's cross-reference data, its object streams, its pages and the dictionaries of its
// streams, which sit among the stream data: large blocks, or a single one, read most of a file again for
// every few objects, where small ones read little beyond each object. An input opened ahead on a reader
// thread reads through a small cache of its own, whose blocks the merge's cache takes over with the input
// (see absorb), so copying starts from what opening read. The cache also keeps the count of the files its
// sources hold open (see OpenFiles): the merge's a few, an input's while it is opened ahead its own.
struct ReadCache {
    static constexpr size_t size = 4 * 1024; // one block
    static constexpr int merge_blocks = 256; // the merge's own cache: 1 MiB
    static constexpr int input_blocks = 16;  // an input's while it is opened ahead
    // Files held open at once: an input opened ahead holds its own; the merge a few. Writing reads the
    // inputs' stream data level by level of the output's objects (the pages' contents in every input, then
    // their fonts and images, …), so with more inputs than files each input opens again about once a
    // level, whatever the number; the few files serve outlines and forms that refer across inputs.
    static constexpr std::size_t input_files = 1;
    static constexpr std::size_t merge_files = 8;

    explicit ReadCache(int count = merge_blocks, std::size_t open_files = merge_files)
        : blocks(static_cast<std::size_t>(count)), files(open_files)
    {}

    struct Block {
        std::uint64_t owner = 0; // the FileSource whose data the block holds (0: none)
        qpdf_offset_t start = 0;
        qpdf_offset_t len = 0;
        std::uint64_t used = 0; // when it last served a read
        std::unique_ptr<char[]> data;
    };
    std::vector<Block> blocks;
    std::uint64_t clock = 0;
    std::size_t last = 0; // the block that served the last read
    OpenFiles files;

    // The block holding `pos` of the source, or null.
    Block* find(std::uint64_t owner, qpdf_offset_t pos)
    {
        const auto holds = [&](const Block& b) {
            return b.owner == owner && pos >= b.start && pos < b.start + b.len;
        };
        if (holds(blocks[last]))
            return &blocks[last];
        for (std::size_t i = 0; i < blocks.size(); ++i)
            if (holds(blocks[i])) {
                last = i;
                return &blocks[i];
            }
        return nullptr;
    }

    // The block to refill: an empty one, else the least recently used.
    Block& victim()
    {
        std::size_t v = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].owner == 0) {
                v = i;
                break;
            }
            if (blocks[i].used < blocks[v].used)
                v = i;
        }
        if (!blocks[v].data)
            blocks[v].data = std::make_unique_for_overwrite<char[]>(size);
        last = v;
        return blocks[v];
    }

    // Takes over the blocks of `other` that hold data of the source, as the most recently used ones.
    // Neither cache may be in use on another thread.
    void absorb(ReadCache& other, std::uint64_t owner)
    {
        for (Block& b : other.blocks)
            if (b.owner == owner) {
                Block& v = victim();
                std::swap(v, b);
                v.used = ++clock;
            }
    }
};

// A read-only file for QPDF that answers tell() and seek() from memory and reads through the merge's
// block cache. QPDF's own file source asks the system for the position at every token and drops the stdio
// buffer at every seek; for a merge that is most of the reading time.
//
// The file is open only while its cache's count of open files leaves it room (see OpenFiles): closed, it
// opens again by its name when it is read next. Every time it is opened and closed, the file must be the
// one first opened, unchanged (platform::FileStamp: the same file, size and times): one that another file
// replaced, or that was written, cut or removed in between, fails the read with "El PDF cambió mientras se
// leía" and is remembered as changed, also when QPDF catches the failure on its way. So every byte the
// merge reads comes from the file as it was first opened. When the system refuses to open it for lack of
// file handles, the failure says so (see check_handles) rather than blaming the file.
class FileSource : public InputSource {
public:
    FileSource(const std::string& path, std::shared_ptr<ReadCache> cache)
        : _name(path), _cache(std::move(cache))
    {
        static std::atomic<std::uint64_t> sources{0};
        _id = ++sources;
        open();
        try {
            QUtil::os_wrapper(_name + ": seek", QUtil::seek(_file, 0, SEEK_END));
            _size = QUtil::tell(_file);
        } catch (...) {
            close();
            throw;
        }
        // Blocks start at multiples of their size; a small file is read whole, at once.
        _capacity = static_cast<size_t>(std::min<qpdf_offset_t>(_size, ReadCache::size));
    }
    ~FileSource() override { close(); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Reads through another cache from now on (the source has moved to another thread), which takes over
    // the blocks of this source that the old one holds, and its open file.
    void use_cache(std::shared_ptr<ReadCache> cache)
    {
        if (_cache == cache)
            return;
        cache->absorb(*_cache, _id);
        if (_file) {
            _cache->files.closed(*this);
            cache->files.make_room();
            cache->files.opened(*this);
        }
        _cache = std::move(cache);
    }

    // Closes the file until it is read again, noting whether it changed while it was open.
    void close() noexcept
    {
        if (!_file)
            return;
        if (platform::stamp_of(_file) != _opened)
            _changed = true;
        std::fclose(_file);
        _file = nullptr;
        _cache->files.closed(*this);
    }

    // Whether the file changed since it was first opened: another file took its name, or it was written,
    // cut or removed, or it held less than its size when read.
    bool changed() const { return _changed || (_file && platform::stamp_of(_file) != _opened); }

    // The system's text of the first failure to read the file or to open it again, or nothing: QPDF may
    // have caught that failure on its way and gone on without the data.
    const std::string& read_failure() const { return _read_failure; }

    // The failure of a merge that read a file which changed meanwhile.
    static PdfError changed_error(const std::string& name)
    {
        return PdfError::invalid("El PDF cambió mientras se leía: " + name);
    }

    // Throws the failure of the system out of file handles if it refused to open this file for that:
    // whatever QPDF made of the data it could not read then, the file is not at fault.
    void check_handles() const
    {
        if (!_no_handles.empty())
            throw PdfError::invalid("El sistema no permite abrir más archivos a la vez (al abrir " + _name +
                                    ": " + _no_handles + ")");
    }

    std::string const& getName() const override { return _name; }
    qpdf_offset_t tell() override { return _pos; }
    void rewind() override { _pos = 0; }
    void unreadCh(char) override
    {
        if (_pos > 0)
            --_pos;
    }
    void seek(qpdf_offset_t offset, int whence) override
    {
        const qpdf_offset_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? _pos : _size;
        if (base + offset < 0)
            throw std::runtime_error(_name + ": seek before the beginning of the file");
        _pos = base + offset;
    }

    size_t read(char* buffer, size_t length) override
    {
        last_offset = _pos;
        size_t done = 0;
        while (done < length && _pos < _size) {
            ReadCache& c = *_cache;
            ReadCache::Block* b = c.find(_id, _pos);
            if (!b) {
                if (length - done >= _capacity) { // large reads skip the cache
                    const size_t n = fill(buffer + done, _pos, length - done);
                    _pos += static_cast<qpdf_offset_t>(n);
                    done += n;
                    if (n == 0)
                        break;
                    continue;
                }
                const qpdf_offset_t cap = static_cast<qpdf_offset_t>(_capacity);
                b = &c.victim();
                b->owner = 0; // until the block is filled
                b->start = _pos / cap * cap;
                b->len = static_cast<qpdf_offset_t>(fill(b->data.get(), b->start, _capacity));
                b->owner = _id;
                if (_pos >= b->start + b->len)
                    break;
            }
            b->used = ++c.clock;
            const size_t n = std::min(length - done, static_cast<size_t>(b->start + b->len - _pos));
            std::memcpy(buffer + done, b->data.get() + (_pos - b->start), n);
            _pos += static_cast<qpdf_offset_t>(n);
            done += n;
        }
        return done;
    }

    // The offset of the next end-of-line character, leaving the position after the whole run of \r and \n.
    qpdf_offset_t findAndSkipNextEOL() override
    {
        char ch;
        while (read(&ch, 1) == 1) {
            if (ch == '\r' || ch == '\n') {
                const qpdf_offset_t eol = _pos - 1;
                while (read(&ch, 1) == 1)
                    if (ch != '\r' && ch != '\n') {
                        unreadCh(ch);
                        break;
                    }
                return eol;
            }
        }
        return _pos;
    }

private:
    // Opens the file, the first time or again, in the room its cache's count of open files makes for it.
    void open()
    {
        const bool again = _was_opened;
        _cache->files.make_room();
        std::FILE* file = nullptr;
        try {
            file = QUtil::safe_fopen(_name.c_str(), "rb");
        } catch (const QPDFSystemError& e) {
            const int error = e.getErrno();
            if (error == EMFILE || error == ENFILE) {
                _no_handles = std::strerror(error);
                check_handles();
            }
            if (!again)
                throw;
            if (error != ENOENT && error != ENOTDIR && error != EACCES && error != EPERM) {
                _read_failure = std::strerror(error);
                throw;
            }
            _changed = true; // removed, moved or made unreadable since it was first opened
            throw changed_error(_name);
        }
        std::setvbuf(file, nullptr, _IONBF, 0);
        const platform::FileStamp stamp = platform::stamp_of(file);
        if (!again) {
            _opened = stamp;
            _was_opened = true;
        } else if (stamp != _opened) {
            std::fclose(file);
            _changed = true;
            throw changed_error(_name);
        }
        _file = file;
        _file_pos = -1;
        _cache->files.opened(*this);
    }

    size_t fill(char* into, qpdf_offset_t at, size_t length)
    {
        if (!_file)
            open();
        else
            _cache->files.read(*this);
        if (at != _file_pos) // sequential reads need no seek
            QUtil::os_wrapper(_name + ": seek", QUtil::seek(_file, at, SEEK_SET));
        const size_t n = std::fread(into, 1, length, _file);
        if (n < length && std::ferror(_file)) {
            _file_pos = -1;
            _read_failure = std::strerror(errno);
            throw std::runtime_error(_read_failure);
        }
        _file_pos = at + static_cast<qpdf_offset_t>(n);
        // Less than the file held when it was opened: it was cut or replaced in place while being read.
        // Reading on would hand QPDF nothing where it expects data, and it would look for it forever.
        if (n < length && at + static_cast<qpdf_offset_t>(n) < _size) {
            _changed = true;
            throw changed_error(_name);
        }
        return n;
    }

    std::string _name;
    std::uint64_t _id = 0;
    std::FILE* _file = nullptr; // null while closed
    qpdf_offset_t _size = 0;
    qpdf_offset_t _file_pos = -1; // where the next fread reads
    qpdf_offset_t _pos = 0;
    size_t _capacity = 0; // the size of this file's blocks
    std::shared_ptr<ReadCache> _cache;
    platform::FileStamp _opened; // the file as it was first opened
    bool _was_opened = false;
    bool _changed = false;
    std::string _no_handles;   // the system's text, when it refused to open the file for lack of handles
    std::string _read_failure; // the system's text of the first failure to read it or to open it again
};

void OpenFiles::make_room() noexcept
{
    if (_open.size() < _limit || _open.empty())
        return;
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < _open.size(); ++i)
        if (_open[i].second < _open[oldest].second)
            oldest = i;
    _open[oldest].first->close(); // which takes it off the list
}

// QPDFWriter's output file, written in whole blocks of one large buffer: the C library's stream would
// write every piece larger than its buffer by itself, thousands of small writes for a long merge. A failed
// write throws PdfError naming the output with the system's text, and so does close() after any failed
// write (also one that QPDF caught on its way).
class FileOutput : public Pipeline {
public:
    // Writes the new file of `out`; `shown` names the output in messages.
    FileOutput(SafeOutput& out, const std::string& shown)
        : Pipeline("output", nullptr), out_(out), shown_(shown), file_(out.stream()),
          buffer_(std::make_unique_for_overwrite<unsigned char[]>(SIZE))
    {
        std::setvbuf(file_, nullptr, _IONBF, 0);
    }

    void write(unsigned char const* data, size_t len) override
    {
        if (len < SIZE - used_) { // most writes are a token or two: they fit
            std::memcpy(buffer_.get() + used_, data, len);
            used_ += len;
            return;
        }
        while (len > 0) {
            if (used_ == 0 && len >= SIZE) { // whole blocks go straight to the file
                const size_t n = len - len % SIZE;
                put(data, n);
                data += n;
                len -= n;
                continue;
            }
            const size_t n = std::min(len, SIZE - used_);
            std::memcpy(buffer_.get() + used_, data, n);
            used_ += n;
            data += n;
            len -= n;
            if (used_ == SIZE)
                flush();
        }
    }
    // QPDFWriter finishes its pipeline after every stream; the buffer is written when full or at close().
    void finish() override {}

    // Writes what is left.
    void close()
    {
        flush();
        if (!failed_.empty())
            throw failure(CANNOT_WRITE, shown_, failed_);
    }

private:
    static constexpr size_t SIZE = 128 * 1024;

    void flush()
    {
        put(buffer_.get(), used_);
        used_ = 0;
    }
    void put(unsigned char const* data, size_t len)
    {
        if (!failed_.empty())
            throw failure(CANNOT_WRITE, shown_, failed_);
        if (len > 0 && std::fwrite(data, 1, len, file_) != len) {
            failed_ = std::strerror(errno);
            throw failure(CANNOT_WRITE, shown_, failed_);
        }
        // The disk takes the data while the merge goes on, so flushing the complete file waits for little.
        unsynced_ += len;
        if (unsynced_ >= WRITEBACK) {
            out_.start_writeback();
            unsynced_ = 0;
        }
    }

    static constexpr size_t WRITEBACK = 2 * 1024 * 1024;
    SafeOutput& out_;
    size_t unsynced_ = 0;
    std::string shown_;
    std::FILE* file_;
    std::string failed_; // the system's text of the first failed write
    std::unique_ptr<unsigned char[]> buffer_;
    size_t used_ = 0;
};

// One input of a merge and the file it reads. Its document may be let go once everything of it is
// copied (pdf null); the file source stays until the output is written (its file open only while read).
struct Input {
    std::shared_ptr<FileSource> file;
    std::unique_ptr<QPDF> pdf;
    std::size_t warnings_read = 0; // QPDF's warnings about it when it was opened and checked
    // Warnings (first, end) met while the check read what pages refer to: copying would have met them.
    std::vector<std::pair<std::size_t, std::size_t>> copy_warnings;
    std::shared_ptr<MergeFidelity::Ahead> ahead; // what was read of it ahead, for the merge's fidelity
    std::string version;                         // its PDF version and extension level
    int extension = 0;
    bool past_end = false; // ran_past_end() when its document was let go
};

// Runs a part of a merge that reads the input `p` through `file` (see reading()). When the system refused
// to open the file for lack of file handles meanwhile, that is the failure, whatever QPDF made of the data
// it could not read then: the input is not at fault.
template <class F>
decltype(auto) reading_input(const fs::path& p, const std::shared_ptr<FileSource>& file, F&& part)
{
    try {
        return reading(p, part);
    } catch (const PdfError&) {
        if (file)
            file->check_handles();
        throw;
    }
}

// Reads every object the page refers to (resources, fonts, content streams, annotations and what they
// refer to), but not its page tree: copying the page needs them all, and reading them while the page
// itself was just read takes the file's data once, where a later pass would read it again. Objects
// already seen are skipped.
void read_page_objects(QPDFObjectHandle page, std::set<QPDFObjGen>& seen)
{
    // One type lookup per value (for an indirect one, that reads it), and each container's items taken
    // at once: QPDF's item iterators look every key up again.
    const auto holds_more = [](QPDFObjectHandle& v) {
        if (v.isIndirect())
            return true;
        const qpdf_object_type_e type = v.getTypeCode();
        return type == ::ot_array || type == ::ot_dictionary;
    };
    std::vector<QPDFObjectHandle> walk{page};
    while (!walk.empty()) {
        QPDFObjectHandle obj = std::move(walk.back());
        walk.pop_back();
        if (obj.isIndirect() && !seen.insert(obj.getObjGen()).second)
            continue;
        switch (obj.getTypeCode()) {
        case ::ot_stream:
            obj = obj.getDict();
            [[fallthrough]];
        case ::ot_dictionary:
            for (auto& [key, value] : obj.getDictAsMap())
                if (key != "/Parent" && holds_more(value))
                    walk.push_back(std::move(value));
            break;
        case ::ot_array:
            for (QPDFObjectHandle& value : obj.getArrayAsVector())
                if (holds_more(value))
                    walk.push_back(std::move(value));
            break;
        default:
            break;
        }
    }
}

// Refuses an input whose page tree holds anything QPDF would have to make a page of: a leaf that is not a
// page dictionary (an object QPDF could not read at all, a lost or freed one, a number, the font or the
// catalog listed as a page) or a branch that is not one. QPDF itself would list such a leaf as a page and,
// for a dictionary, mark it as one (a font listed as a page then stops working as the font), so this walk
// runs before QPDF first walks the tree. Pages listed twice, pages written into the tree directly, and
// pages QPDF read with warnings (a stray character, a missing "endobj") are whole and pass; a loop or a
// shared branch QPDF refuses itself. Each page's objects are read as its turn comes (read_page_objects);
// the warnings met there are noted in `in`, as copying would have met them.
void check_page_tree(Input& in, const fs::path& p)
{
    QPDF& pdf = *in.pdf;
    std::vector<QPDFObjectHandle> pending{pdf.getRoot().getKey("/Pages")};
    std::set<QPDFObjGen> branches;
    std::set<QPDFObjGen> seen;
    while (!pending.empty()) {
        QPDFObjectHandle node = pending.back();
        pending.pop_back();
        if (!node.isDictionary())
            throw damaged_tree(p);
        QPDFObjectHandle type = node.getKey("/Type");
        if (!node.hasKey("/Kids")) { // a page
            if (!type.isNull() && !type.isNameAndEquals("/Page"))
                throw damaged_tree(p);
            const std::size_t before = pdf.numWarnings();
            read_page_objects(node, seen);
            if (pdf.numWarnings() > before)
                in.copy_warnings.emplace_back(before, pdf.numWarnings());
            continue;
        }
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray() || (!type.isNull() && !type.isNameAndEquals("/Pages")))
            throw damaged_tree(p);
        if (node.isIndirect() && !branches.insert(node.getObjGen()).second)
            throw damaged_tree(p); // a loop, or a branch listed twice
        for (int i = kids.getArrayNItems() - 1; i >= 0; --i)
            pending.push_back(kids.getArrayItem(i));
    }
}

// Opens one input of a merge: it must exist, open, carry no encryption at all and have a sound page tree.
// With `ahead`, it also reads what the outline, links and form will need of it (on a reader thread, that
// parsing overlaps the merge's copying).
Input open_for_copy(const fs::path& p, const std::shared_ptr<ReadCache>& cache, bool ahead = false)
{
    check_exists(p);
    std::shared_ptr<FileSource> file;
    return reading_input(p, file, [&] {
        Input in;
        in.file = file = std::make_shared<FileSource>(text_of(p), cache);
        in.pdf = std::make_unique<QPDF>();
        in.pdf->setSuppressWarnings(true);
        try {
            in.pdf->processInputSource(in.file);
        } catch (const QPDFExc& e) {
            if (e.getErrorCode() == qpdf_e_password)
                throw protected_pdf(p);
            throw;
        }
        if (in.pdf->isEncrypted())
            throw protected_pdf(p);
        // A damaged file in which QPDF found no trailer lost its end, and with it pages or their data as
        // a rule: QPDF then takes the last catalog it read as the root, under a trailer of its own that
        // holds nothing else, and drops the pages it cannot read from the tree. Such a file is refused, as
        // QPDF refused it itself before version 12.
        if (in.pdf->anyWarnings() && !in.pdf->getTrailer().hasKey("/Size"))
            throw failure(CANNOT_READ, text_of(p),
                          "unable to find trailer dictionary while recovering damaged file");
        check_page_tree(in, p);
        // Inherited page attributes (resources, boxes, rotation) move onto the pages, so a copied page keeps
        // them.
        in.pdf->pushInheritedAttributesToPage();
        in.warnings_read = in.pdf->numWarnings();
        if (ahead)
            in.ahead = MergeFidelity::read_ahead(*in.pdf);
        return in;
    });
}

// Refuses an input of a merge in which QPDF found no page although its page tree claims some, or which
// QPDF had to read around damage: its pages were lost to the damage, and merging it would leave them out
// of the output without a word. A sound PDF without pages passes.
void check_pages_found(const Input& in, const fs::path& p, std::size_t found)
{
    if (found > 0)
        return;
    QPDFObjectHandle root = in.pdf->getRoot();
    QPDFObjectHandle tree = root.isDictionary() ? root.getKey("/Pages") : QPDFObjectHandle::newNull();
    QPDFObjectHandle count = tree.isDictionary() ? tree.getKey("/Count") : QPDFObjectHandle::newNull();
    const bool claims = !count.isInteger() || count.getIntValue() != 0;
    if (claims || in.pdf->anyWarnings())
        throw damaged_tree(p);
}

// Whether QPDF's warnings about an input since it was opened say it met the end of the file where it
// expected more: the file was cut while the merge read it, or its data runs past its end.
bool ran_past_end(Input& in)
{
    if (in.pdf->numWarnings() <= in.warnings_read && in.copy_warnings.empty())
        return false;
    const std::vector<QPDFExc> warnings = in.pdf->getWarnings();
    const auto from_copying = [&](std::size_t i) {
        if (i >= in.warnings_read)
            return true;
        for (const auto& [first, end] : in.copy_warnings)
            if (i >= first && i < end)
                return true;
        return false;
    };
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        if (!from_copying(i))
            continue;
        const std::string& text = warnings[i].getMessageDetail();
        if (text.find("EOF") != std::string::npos || text.find("eof") != std::string::npos)
            return true;
    }
    return false;
}

std::atomic<bool> leave_memory_at_exit{false}; // see leave_merge_memory_to_exit()

// The merged document and the inputs it copies from: pages are copied with what they reference and
// collected in one flat page tree, built once at the end (adding pages one by one rescans the tree every
// time).
class MergedPdf {
public:
    MergedPdf() : pdf_(std::make_unique<QPDF>())
    {
        pdf_->setSuppressWarnings(true);
        pdf_->emptyPDF();
        fidelity_ = std::make_unique<MergeFidelity>(*pdf_);
    }

    // Checks and opens one more input, the next in order; its document stays until write().
    Input& open(const fs::path& p) { return adopt(open_for_copy(p, cache_), inputs_.size()); }

    // Takes an input opened elsewhere (on another thread); it reads through this merge's cache from now on.
    // `position` orders its outline and form among the inputs'.
    Input& adopt(Input in, std::size_t position)
    {
        in.file->use_cache(cache_);
        in.version = in.pdf->getPDFVersion();
        in.extension = in.pdf->getExtensionLevel();
        fidelity_->add_input(*in.pdf, position, std::move(in.ahead));
        inputs_.push_back(std::move(in));
        return inputs_.back();
    }

    // Copies a page of one of this merge's inputs to the end of the output's group `group`: the output
    // holds the groups' pages in the order of the groups, so inputs may be copied in any order.
    void add_page(QPDF& from, const std::vector<QPDFObjectHandle>& pages, std::size_t index,
                  std::size_t group = 0)
    {
        kids_[group].push_back(fidelity_->copy_page(from, pages[index]));
        ++count_;
    }

    // Once no page of the input will be copied any more: copies the rest of what the output keeps of it
    // and, when that was all, lets its document go, so its memory serves the inputs that follow. After
    // the `last` input nothing follows: in a process that leaves its memory to the system at exit, its
    // document stays (freeing it would cost time and lower no peak).
    void finish_input(Input& in, bool last)
    {
        if (!fidelity_->finish_input(*in.pdf) || (last && leave_memory_at_exit))
            return;
        in.past_end = ran_past_end(in);
        in.pdf.reset();
    }

    std::size_t size() const { return count_; }
    std::size_t inputs() const { return inputs_.size(); }

    // Fails when the system refused to open an input for lack of file handles (see check_handles), else
    // naming the first input that changed since it was opened, that could not be read, or whose data QPDF
    // found cut short.
    void check_inputs_unchanged()
    {
        for (const Input& in : inputs_)
            in.file->check_handles();
        for (Input& in : inputs_) {
            if (in.file->changed())
                throw FileSource::changed_error(in.file->getName());
            if (!in.file->read_failure().empty())
                throw failure(CANNOT_READ, in.file->getName(), in.file->read_failure());
            if (in.pdf ? ran_past_end(in) : in.past_end)
                throw failure(CANNOT_READ, in.file->getName(), "termina antes de sus datos");
        }
    }

    // Writes the output as a new file and gives it its name. Stream data is copied as it is (nothing
    // decoded or recompressed, no object streams made, no linearisation). Every input file is closed
    // before the output takes its name, and every input is checked to be as it was when it was opened:
    // QPDF reads the inputs' stream data only now, and an input cut or rewritten meanwhile would leave
    // pages of the output blank.
    void write(const fs::path& output)
    {
        SafeOutput safe(output);
        try {
            // The outline, links and form read the inputs once more: their failures name the input too.
            fidelity_->finish();
            QPDFObjectHandle tree = pdf_->getRoot().getKey("/Pages");
            std::vector<QPDFObjectHandle> kids;
            kids.reserve(count_);
            for (auto& [group, pages] : kids_)
                for (QPDFObjectHandle& page : pages) {
                    page.replaceKey("/Parent", tree);
                    kids.push_back(page);
                }
            kids_.clear();
            tree.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
            tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(kids.size())));

            FileOutput file(safe, text_of(output));
            {
                QPDFWriter w(*pdf_);
                w.setOutputPipeline(&file);
                w.setCompressStreams(false);
                w.setDecodeLevel(qpdf_dl_none);
                w.setObjectStreamMode(qpdf_o_preserve);
                // The output claims the highest version among the inputs, as their pages may use it.
                for (const Input& in : inputs_)
                    w.setMinimumPDFVersion(in.version, in.extension);
                w.write();
            }
            file.close();
        } catch (const std::exception& e) {
            check_inputs_unchanged();
            // QPDF names the input its error comes from.
            if (const auto* q = dynamic_cast<const QPDFExc*>(&e); q && !q->getFilename().empty())
                throw failure(CANNOT_READ, q->getFilename(), detail_of(e));
            throw;
        }
        // Closing a file notes whether it changed while it was open.
        for (Input& in : inputs_)
            in.file->close();
        check_inputs_unchanged();
        safe.commit();
    }

private:
    std::shared_ptr<ReadCache> cache_ = std::make_shared<ReadCache>();
    std::deque<Input> inputs_; // destroyed after the document that copied from them
    std::unique_ptr<QPDF> pdf_;
    std::unique_ptr<MergeFidelity> fidelity_; // outline, links and form; let go before the document
    std::map<std::size_t, std::vector<QPDFObjectHandle>> kids_; // the copied pages of each group
    std::size_t count_ = 0;
};

// Runs one merge on a MergedPdf of its own. In a process that ends right after, the merge's objects are
// handed to a holder that is never emptied instead of being freed (also when the merge fails): the
// system reclaims them at once, where freeing a large object graph node by node takes about as long as
// writing it. The holder keeps them reachable, so a leak checker does not report them.
// The output's target is checked before any input is read.
template <class F> void merging(const fs::path& output, F&& fill)
{
    check_output_target(output);
    trapped(output, [&] {
        auto merge = std::make_unique<MergedPdf>();
        struct Leave {
            std::unique_ptr<MergedPdf>& merge;
            ~Leave()
            {
                if (!leave_memory_at_exit)
                    return;
                static std::mutex lock;
                static auto* kept = new std::vector<std::unique_ptr<MergedPdf>>;
                const std::lock_guard<std::mutex> hold(lock);
                try {
                    kept->push_back(std::move(merge));
                } catch (...) { // no memory for the holder: let the objects go unreferenced
                    static_cast<void>(merge.release());
                }
            }
        } leave{merge};
        fill(*merge);
    });
}

// Opens the inputs of a merge ahead of the copying, on a few threads of its own: for many small files,
// parsing is most of a merge's work, and separate QPDF objects may be used on separate threads. take()
// hands over the opened inputs, the lowest place first among those ready, so the merge copies other
// inputs while a long one is still being opened; a few opened inputs wait at most (more of them when
// they are small, see has_room), and the files being opened or waiting hold a few megabytes in all (a
// parsed input takes some fifteen times its file's size), so memory holds a few parsed inputs besides the
// output, however large the inputs. Failures are
// reported in list order: an input that failed (to open, or in the merge, see fail()) is reported once
// every input before it was handed over and none of those failed; no input after it is handed over.
// Once the merge stops, no further input is opened.
class InputsAhead {
public:
    explicit InputsAhead(const std::vector<fs::path>& paths)
        : paths_(paths), sizes_(paths.size(), 0), slots_(paths.size()), errors_(paths.size()),
          state_(paths.size(), WAITING)
    {
        // A few long files gain little from it and would hold a memory arena per thread.
        const std::size_t threads =
            paths.size() < 4 ? 0 : std::min<std::size_t>({paths.size() / 2, max_threads(), 4});
        // The largest files are opened first: the merge copies the smaller ones meanwhile, where the
        // largest opened last would keep it waiting at the end.
        for (std::size_t i = 0; i < paths.size() && threads > 0; ++i) {
            std::error_code error;
            const std::uintmax_t size = fs::file_size(paths[i], error);
            sizes_[i] = error ? 0 : size;
        }
        order_.resize(paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i)
            order_[i] = i;
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t a, std::size_t b) { return sizes_[a] > sizes_[b]; });
        for (std::size_t t = 0; t < threads; ++t)
            threads_.emplace_back([this] { work(); });
    }
    ~InputsAhead()
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        room_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    InputsAhead(const InputsAhead&) = delete;
    InputsAhead& operator=(const InputsAhead&) = delete;

    // The next input to copy, opened and checked, and its index, or nothing once every input was
    // handed over; throws the failure due (see above).
    std::optional<Input> take(std::size_t& index)
    {
        if (threads_.empty()) { // in list order, on this thread
            if (taken_ == paths_.size())
                return std::nullopt;
            index = taken_++;
            return open_for_copy(
                paths_[index], std::make_shared<ReadCache>(ReadCache::input_blocks, ReadCache::input_files));
        }
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            if (lowest_ == paths_.size())
                return std::nullopt;
            bool pending = false; // an input before the first failure is still being opened
            std::size_t i = lowest_;
            for (; i < paths_.size() && state_[i] != FAILED; ++i) {
                if (state_[i] == READY) {
                    state_[i] = TAKEN;
                    --ready_;
                    ready_bytes_ -= sizes_[i];
                    ahead_bytes_ -= sizes_[i];
                    while (lowest_ < paths_.size() && state_[lowest_] == TAKEN)
                        ++lowest_;
                    room_.notify_all(); // readers may open more
                    index = i;
                    std::optional<Input> in = std::move(slots_[i]);
                    slots_[i].reset();
                    return in;
                }
                if (state_[i] == WAITING)
                    pending = true;
            }
            if (i < paths_.size() && !pending)
                std::rethrow_exception(errors_[i]);
            arrived_.wait(hold);
        }
    }

    // Records that copying the input at `index` (handed over by take()) failed with the current
    // exception; take() reports it in its turn. Rethrows it when inputs are taken in order anyway.
    void fail(std::size_t index)
    {
        if (threads_.empty())
            throw;
        const std::lock_guard<std::mutex> hold(lock_);
        errors_[index] = std::current_exception();
        state_[index] = FAILED;
        lowest_ = std::min(lowest_, index);
    }

private:
    enum State : unsigned char { WAITING, READY, TAKEN, FAILED };
    // Opened inputs waiting to be copied: at most 4, or up to 16 while their files hold under 2 MiB in all.
    // Small inputs are copied faster than one thread opens them; without a few of them in hand, the
    // merge would wait for a reader to wake at almost every input.
    static constexpr std::size_t MAX_READY = 4;
    static constexpr std::size_t MAX_READY_SMALL = 16;
    static constexpr std::uintmax_t SMALL_BYTES = 2 * 1024 * 1024;
    // The files of the inputs being opened and of those waiting: at most this much in all, unless one
    // input alone is larger.
    static constexpr std::uintmax_t AHEAD_BYTES = 12 * 1024 * 1024;

    bool has_room() const
    {
        if (next_ < paths_.size() && ahead_bytes_ > 0 && ahead_bytes_ + sizes_[order_[next_]] > AHEAD_BYTES)
            return false;
        return ready_ < MAX_READY || (ready_ < MAX_READY_SMALL && ready_bytes_ < SMALL_BYTES);
    }

    static std::size_t max_threads()
    {
        const unsigned n = std::thread::hardware_concurrency();
        return n > 1 ? n : 1;
    }

    void work()
    {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock<std::mutex> hold(lock_);
                room_.wait(hold, [this] { return stop_ || has_room(); });
                if (stop_ || next_ >= paths_.size())
                    return;
                i = order_[next_++];
                ahead_bytes_ += sizes_[i];
            }
            std::optional<Input> in;
            std::exception_ptr error;
            try {
                in = open_for_copy(
                    paths_[i], std::make_shared<ReadCache>(ReadCache::input_blocks, ReadCache::input_files),
                    true);
                // While it waits to be copied, it holds no open file: it opens again when it is read.
                in->file->close();
            } catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> hold(lock_);
                if (error) {
                    errors_[i] = error;
                    state_[i] = FAILED;
                    ahead_bytes_ -= sizes_[i];
                } else {
                    slots_[i] = std::move(in);
                    state_[i] = READY;
                    ++ready_;
                    ready_bytes_ += sizes_[i];
                }
            }
            if (error)
                room_.notify_all(); // its file no longer counts among those opened ahead
            arrived_.notify_one();  // only the merge waits for inputs
        }
    }

    const std::vector<fs::path>& paths_;
    std::vector<std::uintmax_t> sizes_; // of the input files, as they were before opening
    std::vector<std::size_t> order_;    // the order in which the inputs are opened
    std::vector<std::optional<Input>> slots_;
    std::vector<std::exception_ptr> errors_;
    std::vector<State> state_;
    std::size_t lowest_ = 0;         // no input below it waits to be taken
    std::size_t next_ = 0;           // the next input a thread opens, in order_
    std::size_t ready_ = 0;          // opened inputs not yet taken
    std::uintmax_t ready_bytes_ = 0; // the sizes of their files
    std::uintmax_t ahead_bytes_ = 0; // the sizes of the files of inputs being opened or ready
    std::size_t taken_ = 0;          // inputs taken in order (without threads)
    bool stop_ = false;
    std::mutex lock_;
    std::condition_variable room_;    // readers wait for room among the opened inputs, or for the stop
    std::condition_variable arrived_; // the merge waits for an input opened (or failed)
    std::vector<std::thread> threads_;
};

void merge_with_qpdf(const std::vector<fs::path>& input_paths, const PageExclusions* excluded,
                     const fs::path& output_path)
{
    merging(output_path, [&](MergedPdf& out) {
        InputsAhead ahead(input_paths);
        std::size_t k = 0;
        while (std::optional<Input> opened = ahead.take(k)) {
            try {
                const fs::path& path = input_paths[k];
                Input& in = out.adopt(std::move(*opened), k);
                const std::set<int>* skip = nullptr;
                if (excluded) {
                    const auto it = excluded->find(path);
                    if (it != excluded->end())
                        skip = &it->second;
                }
                reading_input(path, in.file, [&] {
                    const std::vector<QPDFObjectHandle> pages = in.pdf->getAllPages();
                    check_pages_found(in, path, pages.size());
                    for (std::size_t i = 0; i < pages.size(); ++i)
                        if (!skip || !skip->count(static_cast<int>(i)))
                            out.add_page(*in.pdf, pages, i, k);
                    out.finish_input(in, out.inputs() == input_paths.size());
                });
            } catch (...) {
                ahead.fail(k);
            }
        }
        if (excluded && out.size() == 0)
            throw PdfError::invalid("No queda ninguna página para unir (todas están excluidas).");
        out.write(output_path);
    });
}

#if !defined(BRISVANE_MERGE_ONLY)

// ---- MuPDF ----------------------------------------------------------------------------------------------

using GraftMap = mu::Handle<pdf_graft_map, pdf_drop_graft_map>;

fz_document* fz_of(const mu::PdfDocument& doc)
{
    return doc ? &doc.get()->super : nullptr;
}

// The page count of a PDF whose page tree holds the pages it claims, each a page dictionary (see
// mu::checked_page_count and mu::check_pages_writable); an output written from a tree that does not would
// carry the damage on.
int checked_pages(const mu::PdfDocument& doc)
{
    const int pages = mu::checked_page_count(mu::keep(fz_of(doc)));
    mu::check_pages_writable(doc.get());
    return pages;
}

// Opens an input PDF with MuPDF: it must exist, open, not need a password and have a sound page tree
// (closed before failing).
mu::PdfDocument open_with_mupdf(const fs::path& p)
{
    check_exists(p);
    return reading(p, [&] {
        mu::PdfDocument doc(mu::call(pdf_open_document, text_of(p).c_str()));
        if (mu::call(pdf_needs_password, doc.get())) {
            doc.reset();
            throw protected_pdf(p);
        }
        try {
            checked_pages(doc);
        } catch (const PdfError&) {
            throw damaged_tree(p);
        }
        return doc;
    });
}

mu::PdfDocument open_pdf_bytes(const mu::Buffer& bytes)
{
    mu::Stream s(mu::call(fz_open_buffer, bytes.get()));
    return mu::PdfDocument(mu::call(pdf_open_document_with_stream, s.get()));
}

// Any document MuPDF reads (an image, a PDF, …) as PDF bytes, one PDF page per page of the document.
mu::Buffer convert_to_pdf(fz_document* src)
{
    mu::Buffer bytes(mu::call(fz_new_buffer, static_cast<size_t>(64 * 1024)));
    // The writer owns the output from the moment it is created.
    fz_output* out = mu::call(fz_new_output_with_buffer, bytes.get());
    mu::DocumentWriter writer(mu::call(fz_new_pdf_writer_with_output, out, static_cast<const char*>("")));
    const int pages = mu::call(fz_count_pages, src);
    for (int i = 0; i < pages; ++i) {
        mu::Page page(mu::call(fz_load_page, src, i));
        const fz_rect bounds = mu::call(fz_bound_page, page.get());
        fz_device* dev = mu::call(fz_begin_page, writer.get(), bounds); // owned by the writer
        mu::call(fz_run_page, page.get(), dev, fz_identity, static_cast<fz_cookie*>(nullptr));
        mu::call(fz_end_page, writer.get());
    }
    mu::call(fz_close_document_writer, writer.get());
    return bytes;
}

// The document serialised as it is: a PDF with MuPDF's default write options, anything else converted.
mu::Buffer serialise(fz_document* doc)
{
    pdf_document* pdf = mu::call(pdf_document_from_fz_document, doc);
    if (!pdf)
        return convert_to_pdf(doc);
    mu::Buffer bytes(mu::call(fz_new_buffer, static_cast<size_t>(64 * 1024)));
    mu::Output out(mu::call(fz_new_output_with_buffer, bytes.get()));
    mu::call(pdf_write_document, pdf, out.get(), &pdf_default_write_options);
    mu::call(fz_close_output, out.get());
    return bytes;
}

void append_all_pages(pdf_document* dst, pdf_document* src)
{
    GraftMap map(mu::call(pdf_new_graft_map, dst));
    const int pages = mu::call(pdf_count_pages, src);
    for (int i = 0; i < pages; ++i)
        mu::call(pdf_graft_mapped_page, map.get(), -1, src, i);
}

// Saves with MuPDF's default options as a new file that takes the output's name once complete;
// `close_inputs` runs before that.
template <class Close> void save_with_mupdf(pdf_document* doc, const fs::path& output, Close close_inputs)
{
    SafeOutput safe(output);
    try {
        mu::Output out = mu::output_to_stream(safe.stream());
        mu::call(pdf_write_document, doc, out.get(), &pdf_default_write_options);
        mu::call(fz_close_output, out.get());
    } catch (const PdfError& e) {
        throw failure(CANNOT_WRITE, text_of(output), e.what());
    }
    close_inputs();
    safe.commit();
}

// A number in PDF syntax, independent of the process's locale.
std::string num(double v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    return std::string(buf, r.ptr);
}

std::string xobject_name(pdf_obj* xobjects)
{
    for (int n = 1;; ++n) {
        std::string name = "BvImg" + std::to_string(n);
        if (!mu::call(pdf_dict_gets, xobjects, name.c_str()))
            return name;
    }
}

// Draws the page's images, in order, over its existing content. The old content is wrapped in q … Q so
// that a graphics state it leaves behind cannot move or clip the images.
void draw_on_page(pdf_document* doc, int page_index, const std::vector<const PlacedImage*>& images)
{
    pdf_obj* page = mu::call(pdf_lookup_page_obj, doc, page_index);
    fz_rect mediabox;
    fz_matrix page_ctm; // PDF user space to MuPDF's page coordinates
    mu::call(pdf_page_obj_transform, page, &mediabox, &page_ctm);
    const fz_matrix to_user = fz_invert_matrix(page_ctm);

    pdf_obj* resources = mu::call(pdf_dict_get_inheritable, page, PDF_NAME(Resources));
    if (!mu::call(pdf_is_dict, resources))
        resources = mu::call(pdf_dict_put_dict, page, PDF_NAME(Resources), 2);
    pdf_obj* xobjects = mu::call(pdf_dict_get, resources, PDF_NAME(XObject));
    if (!mu::call(pdf_is_dict, xobjects))
        xobjects = mu::call(pdf_dict_put_dict, resources, PDF_NAME(XObject), 4);

    std::string ops = "Q\n";
    for (const PlacedImage* p : images) {
        mu::Image image;
        try {
            image = mu::Image(mu::call(fz_new_image_from_file, text_of(p->image_path).c_str()));
        } catch (const PdfError& e) {
            throw failure("No se pudo añadir la imagen: ", text_of(p->image_path), e.what());
        }
        mu::Obj ref(mu::call(pdf_add_image, doc, image.get()));
        const std::string name = xobject_name(xobjects);
        mu::call(pdf_dict_puts, xobjects, name.c_str(), ref.get());

        // Fit the image's natural proportions into the box, centred.
        const fz_image* im = image.get();
        const double natural_w = im->w * 72.0 / (im->xres > 0 ? im->xres : 96);
        const double natural_h = im->h * 72.0 / (im->yres > 0 ? im->yres : 96);
        if (p->width <= 0 || p->height <= 0 || natural_w <= 0 || natural_h <= 0)
            continue;
        const double scale = std::min(p->width / natural_w, p->height / natural_h);
        const double w = natural_w * scale;
        const double h = natural_h * scale;
        const double left = p->x + (p->width - w) / 2;
        const double top = p->y + (p->height - h) / 2;
        // The image's unit square (y up) onto the box in page coordinates (y down), then to user space.
        const fz_matrix unit_to_page{
            static_cast<float>(w),      0, 0, static_cast<float>(-h), static_cast<float>(left),
            static_cast<float>(top + h)};
        const fz_matrix m = fz_concat(unit_to_page, to_user);
        ops += "q " + num(m.a) + " " + num(m.b) + " " + num(m.c) + " " + num(m.d) + " " + num(m.e) + " " +
               num(m.f) + " cm /" + name + " Do Q\n";
    }

    mu::Buffer before(mu::call(fz_new_buffer_from_copied_data, reinterpret_cast<const unsigned char*>("q\n"),
                               static_cast<size_t>(2)));
    mu::Buffer after(mu::call(fz_new_buffer_from_copied_data,
                              reinterpret_cast<const unsigned char*>(ops.data()), ops.size()));
    mu::Obj before_ref(mu::call(pdf_add_stream, doc, before.get(), static_cast<pdf_obj*>(nullptr), 0));
    mu::Obj after_ref(mu::call(pdf_add_stream, doc, after.get(), static_cast<pdf_obj*>(nullptr), 0));

    mu::Obj contents(mu::call(pdf_new_array, doc, 4));
    mu::call(pdf_array_push, contents.get(), before_ref.get());
    pdf_obj* old = mu::call(pdf_dict_get, page, PDF_NAME(Contents));
    if (mu::call(pdf_is_array, old)) {
        const int n = mu::call(pdf_array_len, old);
        for (int i = 0; i < n; ++i)
            mu::call(pdf_array_push, contents.get(), mu::call(pdf_array_get, old, i));
    } else if (old) {
        mu::call(pdf_array_push, contents.get(), old);
    }
    mu::call(pdf_array_push, contents.get(), after_ref.get());
    mu::call(pdf_dict_put, page, PDF_NAME(Contents), contents.get());
}

// A working copy of `doc` with the placements drawn on it; `doc` itself is not touched.
mu::PdfDocument placed_copy(fz_document* doc, const std::vector<PlacedImage>& placements)
{
    if (placements.empty())
        throw PdfError::invalid("No hay imágenes colocadas en el documento.");
    const mu::Buffer bytes = serialise(doc);
    mu::PdfDocument copy = open_pdf_bytes(bytes);

    // Check everything before drawing anything, grouping by page in the order pages are first named.
    const int pages = checked_pages(copy);
    std::vector<std::pair<int, std::vector<const PlacedImage*>>> groups;
    for (const PlacedImage& p : placements) {
        if (!is_file(p.image_path))
            throw PdfError::not_found("No existe la imagen: " + text_of(p.image_path));
        if (p.page_index < 0 || p.page_index >= pages)
            throw PdfError::invalid("Página fuera de rango (" +
                                    std::to_string(static_cast<long long>(p.page_index) + 1) + ") para " +
                                    name_of(p.image_path));
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& e) { return e.first == p.page_index; });
        if (g == groups.end())
            g = groups.insert(groups.end(), {p.page_index, {}});
        g->second.push_back(&p);
    }
    for (const auto& [page, images] : groups)
        draw_on_page(copy.get(), page, images);
    return copy;
}

#endif // BRISVANE_MERGE_ONLY

} // namespace

void leave_merge_memory_to_exit()
{
    leave_memory_at_exit = true;
}

void merge_pdfs(const std::vector<fs::path>& input_paths, const fs::path& output_path)
{
    merge_with_qpdf(input_paths, nullptr, output_path);
}

void merge_pdfs_excluding_pages(const std::vector<fs::path>& input_paths, const PageExclusions& excluded,
                                const fs::path& output_path)
{
    merge_with_qpdf(input_paths, &excluded, output_path);
}

void merge_page_picks(const std::vector<PagePick>& picks, const fs::path& output_path)
{
    if (picks.empty())
        throw PdfError::invalid("La lista de páginas está vacía.");
    merging(output_path, [&](MergedPdf& out) {
        // Each distinct path text is opened once; its page list is read once. (The merge's inputs stay where
        // they are while more are opened.)
        std::map<fs::path, std::pair<const Input*, std::vector<QPDFObjectHandle>>, PathTextLess> pages_of;
        for (const auto& [path, index] : picks) {
            auto it = pages_of.find(path);
            if (it == pages_of.end()) {
                const Input& in = out.open(path);
                std::vector<QPDFObjectHandle> pages = reading_input(path, in.file, [&] {
                    std::vector<QPDFObjectHandle> all = in.pdf->getAllPages();
                    check_pages_found(in, path, all.size());
                    return all;
                });
                it = pages_of.emplace(path, std::make_pair(&in, std::move(pages))).first;
            }
            const auto& [in, pages] = it->second;
            if (index < 0 || static_cast<std::size_t>(index) >= pages.size())
                throw PdfError::invalid("Página fuera de rango (" +
                                        std::to_string(static_cast<long long>(index) + 1) + ") en " +
                                        name_of(path));
            reading_input(path, in->file,
                          [&] { out.add_page(*in->pdf, pages, static_cast<std::size_t>(index)); });
        }
        out.write(output_path);
    });
}

#if !defined(BRISVANE_MERGE_ONLY)

void merge_pdf_with_images(const fs::path& pdf_path, const std::vector<fs::path>& image_paths,
                           const fs::path& output_path)
{
    check_exists(pdf_path);
    if (image_paths.empty())
        throw PdfError::invalid("No hay imágenes seleccionadas.");
    for (const fs::path& img : image_paths)
        if (!is_file(img))
            throw PdfError::not_found("No existe la imagen: " + text_of(img));
    check_output_target(output_path);
    trapped(output_path, [&] {
        mu::PdfDocument base = open_with_mupdf(pdf_path);
        for (const fs::path& img : image_paths) {
            try {
                mu::Buffer bytes;
                {
                    mu::Document image = mu::open_document(text_of(img));
                    bytes = convert_to_pdf(image.get());
                }
                mu::PdfDocument pages = open_pdf_bytes(bytes);
                append_all_pages(base.get(), pages.get());
            } catch (const PdfError& e) {
                throw failure("No se pudo añadir la imagen: ", text_of(img), e.what());
            }
        }
        save_with_mupdf(base.get(), output_path, [&] { base.reset(); });
    });
}

void apply_placed_images_to_pdf(const fs::path& pdf_path, const std::vector<PlacedImage>& placements,
                                const fs::path& output_path)
{
    check_exists(pdf_path);
    check_output_target(output_path);
    trapped(output_path, [&] {
        mu::PdfDocument base = open_with_mupdf(pdf_path);
        mu::PdfDocument copy = placed_copy(fz_of(base), placements);
        save_with_mupdf(copy.get(), output_path, [&] {
            copy.reset();
            base.reset();
        });
    });
}

void apply_placed_images_to_pdf_doc(fz_document* doc, const std::vector<PlacedImage>& placements,
                                    const fs::path& output_path)
{
    check_output_target(output_path);
    trapped(output_path, [&] {
        mu::PdfDocument copy = placed_copy(doc, placements);
        save_with_mupdf(copy.get(), output_path, [&] { copy.reset(); });
    });
}

#endif // BRISVANE_MERGE_ONLY

std::string pdf_file_name(const std::string& text)
{
    static const std::string blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    std::string name = first == std::string::npos
                           ? std::string()
                           : text.substr(first, text.find_last_not_of(blanks) - first + 1);
    std::erase_if(name,
                  [](char ch) { return std::string_view("\\/:*?\"<>|").find(ch) != std::string_view::npos; });
    while (!name.empty() && (name.back() == ' ' || name.back() == '.'))
        name.pop_back();
    if (name.empty())
        name = "hoja";
    std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : name;
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (tail != ".pdf")
        name += ".pdf";
    return name;
}

fs::path unique_path(const fs::path& path)
{
    const auto taken = [](const fs::path& p) {
        std::error_code ec;
        const fs::file_status s = fs::symlink_status(p, ec);
        if (s.type() == fs::file_type::not_found)
            return false;
        if (ec)
            throw failure("No se pudo comprobar la ruta: ", text_of(p), ec.message());
        return true;
    };
    if (!taken(path))
        return path;
    const fs::path folder = path.parent_path();
    const fs::path stem = path.stem();
    const fs::path ext = path.extension();
    for (unsigned long long n = 2;; ++n) {
        fs::path name = stem;
        name += "_" + std::to_string(n);
        name += ext;
        fs::path candidate = folder / name;
        if (!taken(candidate))
            return candidate;
    }
}

} // namespace brisvane
