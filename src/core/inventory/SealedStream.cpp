/*
 * Turns a sealed group file into listings without holding it whole. A SealedSource delivers the
 * bytes from memory, a file or a stream; on one thread a Producer decodes the outer base64,
 * follows the JSON inside it and decrypts the `data` member piece by piece; a second thread parses
 * the plaintext, and the calling thread feeds the sink. Bounded HandOver queues link the stages,
 * so a slow stage holds back the ones before it. If the Producer meets a layout it does not
 * follow, the sink is reset and unsealWhole starts again from the rewound source.
 */
#include "inventory/SealedStream.h"

#include "inventory/Base64Stream.h"
#include "inventory/Buffer.h"
#include "inventory/JsonScan.h"
#include "inventory/ListingParser.h"
#include "service/Wrappings.h"
#include "util/Base64.h"
#include "util/Hex.h"
#include "util/JsonDepth.h"

#include <openssl/evp.h>

#include <array>
#include <condition_variable>
#include <cstdio>

#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>


namespace torvela {

// ---- sources ----------------------------------------------------------------------------------

struct SealedSource::Impl {
    // Upper bound of one read, 1 MiB; a file source allocates one buffer of this size and reuses
    // it.
    static constexpr std::size_t kPiece = 1u << 20;

    // Borrowed, not copied: the caller's bytes must outlive the source.
    std::string_view memory;
    std::size_t offset = 0;
    // A negative value means no file is open, which is also how next() recognises a memory source.
    int fd = -1;
    std::unique_ptr<char[]> buffer;
    std::filesystem::path path;
    std::unique_ptr<ByteStream> stream;

    ~Impl() {
        if (fd >= 0)
            ::close(fd);
    }
};

SealedSource::SealedSource(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
SealedSource::SealedSource(SealedSource&&) noexcept = default;
SealedSource& SealedSource::operator=(SealedSource&&) noexcept = default;
SealedSource::~SealedSource() = default;

SealedSource SealedSource::fromMemory(std::string_view bytes) {
    auto impl = std::make_unique<Impl>();
    impl->memory = bytes;
    return SealedSource(std::move(impl));
}

Result<SealedSource> SealedSource::fromFile(const std::filesystem::path& path) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Only regular files pass, since the positioned reads below need a seekable file. On failure
    // the Impl destructor closes a descriptor that was already opened.
    if (impl->fd < 0 || ::fstat(impl->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return makeError("io", "No se pudo abrir " + path.string());
    // Only a hint to the kernel for read-ahead; its result does not matter.
    posix_fadvise(impl->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    impl->buffer = std::make_unique_for_overwrite<char[]>(Impl::kPiece);
    return SealedSource(std::move(impl));
}

SealedSource SealedSource::fromStream(std::unique_ptr<ByteStream> stream) {
    auto impl = std::make_unique<Impl>();
    impl->stream = std::move(stream);
    return SealedSource(std::move(impl));
}

// An empty view means the end of the input. For a file the view points into the shared buffer, so
// the next call overwrites it.
Result<std::string_view> SealedSource::next() {
    Impl& s = *m_impl;
    if (s.stream)
        return s.stream->next();
    if (s.fd < 0) {
        // At the end of the memory n becomes 0, which gives the empty view that signals the end.
        std::size_t n = std::min<std::size_t>(Impl::kPiece, s.memory.size() - s.offset);
        std::string_view out = s.memory.substr(s.offset, n);
        s.offset += n;
        return out;
    }
    for (;;) {
        // Reading at an explicit offset leaves the descriptor's own position unused, so rewind()
        // only has to set the offset to 0.
        ssize_t n = ::pread(s.fd, s.buffer.get(), Impl::kPiece, static_cast<off_t>(s.offset));
        // A signal interrupted the read before any data came; the same offset is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return makeError("io", "No se pudo leer " + s.path.string());
        s.offset += static_cast<std::size_t>(n);
        return std::string_view(s.buffer.get(), static_cast<std::size_t>(n));
    }
}

Result<void> SealedSource::rewind() {
    if (m_impl->stream)
        return m_impl->stream->rewind();
    m_impl->offset = 0;
    return {};
}

Result<std::string> SealedSource::readAll() {
    // The streaming attempt may have consumed part of the source, so reading starts from the
    // beginning again.
    if (auto r = rewind(); !r)
        return r.error();
    std::string all;
    for (;;) {
        auto piece = next();
        if (!piece)
            return piece.error();
        if (piece->empty())
            return all;
        all.append(*piece);
    }
}

namespace {

Error decryptError(std::string message) { return makeError("decrypt", std::move(message)); }

// ---- plaintext hand-over between the threads --------------------------------------------------

// Bounded hand-over between two threads.
template <class T>
class HandOver {
public:
    explicit HandOver(std::size_t depth) : m_depth(depth) {}
    void push(T item) {
        std::unique_lock lock(m_mutex);
        // Blocks while the queue is full. The consumer must therefore keep popping until the end,
        // or the pushing thread never finishes.
        m_space.wait(lock, [&] { return m_items.size() < m_depth; });
        m_items.push_back(std::move(item));
        m_ready.notify_one();
    }
    // No more items will come.
    void end() {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_ready.notify_all();
    }
    std::optional<T> pop() {
        std::unique_lock lock(m_mutex);
        // Items queued before end() are still delivered; nothing is returned only once the queue
        // is both empty and ended.
        m_ready.wait(lock, [&] { return !m_items.empty() || m_ended; });
        if (m_items.empty())
            return std::nullopt;
        T item = std::move(m_items.front());
        m_items.pop_front();
        m_space.notify_one();
        return item;
    }

private:
    std::size_t m_depth;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<T> m_items;
    bool m_ended = false;
};

using PieceQueue = HandOver<Buffer>;

// Plaintext buffers go back and forth between the two threads instead of being allocated anew.
class BufferPool {
public:
    Buffer take() {
        std::lock_guard lock(m_mutex);
        // An empty pool is no error: a new buffer simply starts without reserved memory.
        if (m_free.empty())
            return Buffer();
        Buffer b = std::move(m_free.back());
        m_free.pop_back();
        return b;
    }
    void give(Buffer b) {
        b.clear();
        std::lock_guard lock(m_mutex);
        // Keeps at most 8 spare buffers; a surplus one is freed when the parameter goes out of
        // scope.
        if (m_free.size() < 8)
            m_free.push_back(std::move(b));
    }

private:
    std::mutex m_mutex;
    std::vector<Buffer> m_free;
};

// ---- the unsealing ----------------------------------------------------------------------------

bool isTrailingBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }


// True when some byte is 0x80 or above. The bytes are OR-ed together eight at a time and only the
// top bits are tested at the end, so 11 bytes take one word and three single steps. memcpy permits
// reading words at unaligned addresses.
bool hasHighByte(std::string_view s) {
    const char* p = s.data();
    const char* e = p + s.size();
    std::uint64_t acc = 0;
    for (; e - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        acc |= w;
    }
    for (; p < e; ++p)
        acc |= static_cast<unsigned char>(*p);
    return acc & 0x8080808080808080ULL;
}

// Reads the sealed file and hands the plaintext to the queue. The outer JSON object is followed
// member by member; everything but the text of `data` is kept (a few bytes) and checked by the
// real JSON parser at the end. Layouts this does not follow exactly ask for the exact path.
class Producer {
public:
    // Failed carries a final error in error(). Fallback says nothing about the file's validity,
    // only that this scanner cannot settle it.
    enum class Outcome { Ok, Failed, Fallback };

    Producer(SealedSource& source, std::string key, PieceQueue& queue, BufferPool& pool)
        : m_source(source), m_aesKey(std::move(key)), m_queue(queue), m_pool(pool), m_ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free) {}

    Outcome run() {
        Outcome o = scanAll();
        // Runs for each outcome, because the parser thread would otherwise wait forever for
        // another piece.
        m_queue.end();
        return o;
    }
    const Error& error() const { return m_error; }

private:
    // The position within the outermost object; nested values leave it unchanged, as transitions
    // are made only at depth 1.
    enum class Member { ExpectKey, InKey, ExpectColon, ExpectValue, InValue };

    Outcome fail(std::string message) {
        m_error = decryptError(std::move(message));
        return Outcome::Failed;
    }

    Outcome scanAll() {
        Buffer outer;
        // Reading ends when the base64 text has ended or the source has no more bytes, whichever
        // comes first.
        while (!m_outer.ended()) {
            auto piece = m_source.next();
            if (!piece) {
                m_error = piece.error();
                return Outcome::Failed;
            }
            if (piece->empty())
                break;
            outer.clear();
            m_outer.feed(*piece, outer);
            if (auto o = scan(outer.view()); o)
                return *o;
        }
        outer.clear();
        if (auto r = m_outer.finish(outer); !r)
            return fail("el archivo no es base64 válido: " + r.error().message);
        // Finishing the decoder can release last bytes, which may hold the closing quote or brace,
        // so they are scanned too.
        if (auto o = scan(outer.view()); o)
            return *o;
        return check();
    }

    // Follows the outer text; a value means the scan is over.
    std::optional<Outcome> scan(std::string_view text) {
        // Pieces can break anywhere, even between a backslash and its character, so the whole
        // scanning state lives in members and only the index is local.
        std::size_t i = 0;
        while (i < text.size()) {
            if (m_inData) {
                if (m_escape) {
                    m_escape = false;
                    char c = text[i++];
                    if (static_cast<unsigned char>(c) >= 0x80)
                        return fail("el archivo contiene bytes que no son ASCII");
                    // Of the short JSON escapes only the slash stands for a base64 character and
                    // is decoded; the others recognised here are skipped.
                    if (c == '/')
                        innerFeed("/");
                    else if (c == 'u' || !std::strchr("\"\\bfnrt", c))
                        return Outcome::Fallback; // \u escapes (or invalid JSON): the exact path decides
                    continue;
                }
                // Runs of ordinary characters go to the decoder in one call instead of one
                // character at a time.
                auto j = static_cast<std::size_t>(findSpecial(text.data() + i, text.data() + text.size()) - text.data());
                innerFeed(text.substr(i, j - i));
                i = j;
                if (i == text.size())
                    break;
                char c = text[i++];
                if (static_cast<unsigned char>(c) >= 0x80)
                    return fail("el archivo contiene bytes que no son ASCII");
                if (c == '\\') {
                    m_escape = true;
                } else if (c == '"') {
                    // Only the closing quote joins the skeleton; the opening one is there already.
                    // So {"iv":"x","data":"QUJD"} is kept as {"iv":"x","data":""}.
                    m_inData = false;
                    m_skeleton += '"';
                    m_member = Member::InValue;
                    endData();
                } else {
                    return Outcome::Fallback; // control character: not JSON, the exact path tells
                }
                continue;
            }
            char c = text[i++];
            if (static_cast<unsigned char>(c) >= 0x80)
                return fail("el archivo contiene bytes que no son ASCII");
            // Kept even inside strings and nested values, so that check() can give the real parser
            // a complete document.
            m_skeleton += c;
            if (m_skeleton.size() > (64u << 20))
                return Outcome::Fallback; // huge members besides data: not a file we follow
            if (m_inString) {
                if (m_escape) {
                    m_escape = false;
                    if (m_capture) {
                        // Only escapes that stand for themselves are copied. Any other one makes
                        // the captured text unsure, and an unsure `iv` counts as unknown.
                        if (c == '/' || c == '"' || c == '\\')
                            m_captured += c;
                        else
                            m_captureUnsure = true;
                    }
                } else if (c == '\\') {
                    m_escape = true;
                    if (m_member == Member::InKey && m_depth == 1)
                        return Outcome::Fallback; // escaped member names: the exact path decides
                } else if (c == '"') {
                    m_inString = false;
                    // The same closing quote ends either a member name or a value; the state tells
                    // which, and only a name moves on to the colon.
                    if (m_depth == 1 && m_member == Member::InKey) {
                        m_key = std::move(m_captured);
                        m_member = Member::ExpectColon;
                    } else if (m_capture && m_key == "iv") {
                        m_iv = m_captureUnsure ? std::nullopt : std::optional<std::string>(m_captured);
                    }
                    m_capture = false;
                    m_captured.clear();
                } else if (m_capture) {
                    m_captured += c;
                }
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                continue;
            // This is the first non-blank character of a top-level value; it decides whether the
            // value is text to decrypt, text to capture or something merely to skip.
            if (m_depth == 1 && m_member == Member::ExpectValue) {
                m_member = Member::InValue;
                // With a repeated member it is open which one counts, so a second `iv`, like a
                // second `data` below, ends the scan.
                if (m_key == "iv" && ++m_ivCount > 1)
                    return Outcome::Fallback;
                if (m_key == "data") {
                    if (++m_dataCount > 1)
                        return Outcome::Fallback;
                    if (c == '"') {
                        if (!startData())
                            return Outcome::Fallback;
                        m_inData = true;
                        continue;
                    }
                }
                if (c == '"') {
                    m_inString = true;
                    // Of the string values only that of `iv` is captured; others pass into the
                    // skeleton alone.
                    m_capture = m_key == "iv";
                    m_captureUnsure = false;
                    continue;
                }
                // A number, object or other non-string value is no usable IV, so startData() will
                // refuse it.
                if (m_key == "iv")
                    m_iv.reset();
            }
            switch (c) {
            case '{':
            case '[':
                // An outermost array is also counted as depth 1; check() turns it away later
                // because the document is not an object.
                if (++m_depth == 1)
                    m_member = Member::ExpectKey;
                break;
            case '}':
            // The kind of bracket is not compared here; the parser in check() catches mismatched
            // pairs.
            case ']': --m_depth; break;
            case '"':
                m_inString = true;
                if (m_depth == 1 && m_member == Member::ExpectKey) {
                    m_member = Member::InKey;
                    m_capture = true;
                    m_captureUnsure = false;
                }
                break;
            case ':':
                if (m_depth == 1 && m_member == Member::ExpectColon)
                    m_member = Member::ExpectValue;
                break;
            case ',':
                // A comma inside a nested array or object has a greater depth and does not start a
                // new top-level member.
                if (m_depth == 1)
                    m_member = Member::ExpectKey;
                break;
            default: break;
            }
        }
        return std::nullopt;
    }

    // The text of `data` begins: the IV must be known already.
    bool startData() {
        // Decryption starts with the first character of `data`, so a file that puts `iv` after it
        // cannot be streamed.
        if (!m_iv)
            return false;
        auto iv = base64::decode(*m_iv);
        // CBC needs an IV of exactly one AES block, 16 bytes.
        if (!iv || iv->size() != 16)
            return false;
        m_ivBytes = *iv;
        const EVP_CIPHER* cipher = m_aesKey.size() == 16 ? EVP_aes_128_cbc()
                                   : m_aesKey.size() == 24 ? EVP_aes_192_cbc()
                                   : m_aesKey.size() == 32 ? EVP_aes_256_cbc()
                                                           : nullptr;
        if (!cipher) {
            // Returns true although decryption is impossible: the error is only noted, and the
            // scan goes on so that check() can first establish whether the layout was followed
            // correctly.
            m_dataFailed = true;
            m_dataError = "longitud de clave AES no válida (" + std::to_string(m_aesKey.size()) + " bytes)";
            return true;
        }
        if (!m_ctx || EVP_DecryptInit_ex(m_ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(m_aesKey.data()),
                                         reinterpret_cast<const unsigned char*>(m_ivBytes.data())) != 1) {
            m_dataFailed = true;
            m_dataError = "no se pudo iniciar AES";
            return true;
        }
        // OpenSSL's own padding check is switched off because endData() removes the padding by its
        // own rule.
        EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0);
        return true;
    }

    void innerFeed(std::string_view b64) {
        // After a failure the remaining base64 is skipped, while the scan of the outer JSON
        // continues.
        if (m_dataFailed || b64.empty())
            return;
        m_cipher.clear();
        m_inner.feed(b64, m_cipher);
        decrypt();
    }

    void decrypt() {
        if (m_cipher.empty() || m_dataFailed)
            return;
        // Counts the ciphertext over all pieces; endData() needs the sum for the whole-block and
        // empty-text checks.
        m_cipherBytes += m_cipher.size();
        std::size_t start = m_tail.size();
        // The output is appended behind the held bytes. The extra 16 leave room for a block
        // completed from bytes the cipher kept from the previous call.
        m_tail.extend(m_cipher.size() + 16);
        int n = 0;
        if (EVP_DecryptUpdate(m_ctx.get(), reinterpret_cast<unsigned char*>(m_tail.data() + start), &n,
                              reinterpret_cast<const unsigned char*>(m_cipher.data()),
                              static_cast<int>(m_cipher.size())) != 1) {
            m_dataFailed = true;
            m_dataError = "fallo de AES";
            return;
        }
        // Cuts the buffer back to what was written. A first call with 40 bytes yields 32, and the
        // other 8 wait inside the cipher context.
        m_tail.resize(start + static_cast<std::size_t>(n));
        release();
    }

    // Hands on the plaintext except the last bytes, which the padding may still remove, and a run of
    // blanks at its end, which may turn out to be the text's last.
    void release() {
        constexpr std::size_t kHeld = 256;
        // Waits for 65792 bytes, so that pieces are worth a hand-over. The last 256 stay behind
        // because the padding length is one byte and can remove at most 255.
        if (m_tail.size() < kHeld + (64u << 10))
            return;
        // With 70000 bytes and no blanks at the cut, 69744 leave and 256 stay; blanks just before
        // the cut stay as well.
        std::size_t n = m_tail.size() - kHeld;
        while (n > 0 && isTrailingBlank(m_tail.data()[n - 1]))
            --n;
        // Everything before the held bytes is blank, so the decision waits for more text.
        if (n == 0)
            return;
        // Checked before the push, so the parser receives no piece with bytes outside ASCII.
        if (hasHighByte(std::string_view(m_tail.data(), n))) {
            m_dataFailed = true;
            m_dataError = "el texto descifrado no es ASCII (¿clave equivocada?)";
            return;
        }
        // The piece leaves in this buffer; the held bytes go on in a recycled one.
        Buffer next = m_pool.take();
        // The held bytes must be copied before the resize below cuts them off.
        next.append(std::string_view(m_tail.data() + n, m_tail.size() - n));
        m_tail.resize(n);
        // feedPadded() relies on this many readable bytes behind the text.
        m_tail.padWithZeros(ListingParser::kPadding);
        // May block until the parser takes a piece, which limits how much plaintext is in memory.
        m_queue.push(std::move(m_tail));
        m_tail = std::move(next);
    }

    void endData() {
        if (m_dataFailed)
            return;
        m_cipher.clear();
        // The end of the base64 text can still release last bytes, so one more decryption follows.
        if (auto r = m_inner.finish(m_cipher); !r) {
            m_dataFailed = true;
            m_dataError = "el miembro 'data' no es base64 válido";
            return;
        }
        decrypt();
        if (m_dataFailed)
            return;
        int n = 0;
        std::size_t start = m_tail.size();
        m_tail.extend(32);
        // With padding disabled this adds no text; it fails when an incomplete block is left over.
        bool ok = EVP_DecryptFinal_ex(m_ctx.get(), reinterpret_cast<unsigned char*>(m_tail.data() + start), &n) == 1;
        m_tail.resize(start + static_cast<std::size_t>(n));
        if (!ok || m_cipherBytes % 16 != 0) {
            m_dataFailed = true;
            m_dataError = "el texto cifrado no es un número entero de bloques de 16 bytes";
            return;
        }
        // Must come before the last byte is read: with no ciphertext the tail is empty and size()
        // - 1 would wrap around.
        if (m_cipherBytes == 0) {
            m_dataFailed = true;
            m_dataError = "el texto cifrado está vacío";
            return;
        }
        // Drop as many bytes as the last one says (always within the held tail); unverified.
        std::size_t pad = static_cast<unsigned char>(m_tail.data()[m_tail.size() - 1]);
        // The second argument caps the padding at the bytes present. For one block ending in the
        // value 5, 11 bytes of text remain.
        if (auto bad = sealedPadError(pad, std::min<std::size_t>(m_tail.size(), m_cipherBytes))) {
            m_dataFailed = true;
            m_dataError = *bad;
            return;
        }
        m_tail.resize(m_tail.size() - pad);
        // Follows the removal of the padding, since a padding byte of 128 or more would itself
        // look like non-ASCII text.
        if (hasHighByte(m_tail.view())) {
            m_dataFailed = true;
            m_dataError = "el texto descifrado no es ASCII (¿clave equivocada?)";
            return;
        }
        std::size_t keep = m_tail.size();
        while (keep > 0 && isTrailingBlank(m_tail.data()[keep - 1]))
            --keep;
        // A text of nothing but blanks pushes no piece; the parser then sees an empty input and
        // decides on it in finish().
        if (keep > 0) {
            m_tail.resize(keep);
            m_tail.padWithZeros(ListingParser::kPadding);
            m_queue.push(std::move(m_tail));
            m_tail = Buffer();
        }
        // Reached only when decoding, decryption, padding and the ASCII check have all succeeded.
        m_dataDone = true;
    }

    // The whole outer text has been read: was it the layout we followed?
    Outcome check() {
        // Doubts about the layout come before any noted decryption error, because that error may
        // stem from having followed the file wrongly.
        if (m_inData || m_inString || m_dataCount != 1 || !m_iv)
            return Outcome::Fallback;
        Json doc = parseJsonBounded(m_skeleton);
        if (doc.is_discarded() || !doc.is_object())
            return Outcome::Fallback;
        auto data = doc.find("data");
        auto iv = doc.find("iv");
        // The parser must find `data` as an empty string, which confirms that the diverted text
        // was exactly this member's value.
        if (data == doc.end() || !data->is_string() || !data->get_ref<const std::string&>().empty() ||
            iv == doc.end() || !iv->is_string())
            return Outcome::Fallback;
        // Compares the IV the real parser sees with the one used for decryption; if they differ,
        // the plaintext already handed on cannot count.
        auto ivBytes = base64::decode(iv->get_ref<const std::string&>());
        if (!ivBytes || *ivBytes != m_ivBytes)
            return Outcome::Fallback;
        // The layout is confirmed, so the noted error is now final.
        if (m_dataFailed)
            return fail(m_dataError);
        return m_dataDone ? Outcome::Ok : Outcome::Fallback;
    }

    SealedSource& m_source;
    std::string m_aesKey;
    PieceQueue& m_queue;
    BufferPool& m_pool;
    Error m_error;

    Base64Stream m_outer;
    Base64Stream m_inner;
    // The outer JSON without the content of `data`.
    std::string m_skeleton;
    int m_depth = 0;
    Member m_member = Member::ExpectKey;
    bool m_inString = false;
    bool m_escape = false;
    bool m_capture = false;
    bool m_captureUnsure = false;
    std::string m_captured;
    std::string m_key;
    // Empty until a usable `iv` string has been read completely.
    std::optional<std::string> m_iv;
    std::string m_ivBytes;
    int m_ivCount = 0;
    int m_dataCount = 0;

    bool m_inData = false;
    bool m_dataFailed = false;
    bool m_dataDone = false;
    std::string m_dataError;
    // Allocation can fail and leave this null; startData() tests it before use.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> m_ctx;
    Buffer m_cipher;
    std::size_t m_cipherBytes = 0;
    // Decrypted text not yet handed on, including bytes that may prove to be padding or trailing
    // blanks.
    Buffer m_tail;
};

// The exact path: the whole file through unsealDataFile, then the parser.
Result<void> unsealWhole(SealedSource& source, std::string_view passphrase, ListingSink& sink) {
    auto body = source.readAll();
    if (!body)
        return body.error();
    auto text = unsealDataFile(*body, passphrase);
    if (!text)
        return text.error();
    // The sealed text is no longer needed once the plaintext exists; freeing it lowers the peak
    // memory during parsing.
    body->clear();
    body->shrink_to_fit();
    ListingParser parser([&](Listing&& l) { sink.add(std::move(l)); });
    parser.feed(*text);
    return parser.finish();
}

} // namespace

Result<void> unsealListings(SealedSource& source, std::string_view passphrase, ListingSink& sink) {
    auto key = keyFromHex(passphrase);
    if (!key)
        return key.error();

    // Three stages on their own threads: unsealing, parsing, and the sink on the calling thread.
    PieceQueue pieces(4);
    // Shared by both threads through references, so it has to stay alive until both are joined.
    BufferPool pool;
    HandOver<std::vector<Listing>> batches(8);
    Producer producer(source, std::move(key).value(), pieces, pool);
    // Written by the unsealing thread and read only after its join, so it needs no lock; `parsed`
    // follows the same rule.
    Producer::Outcome outcome = Producer::Outcome::Failed;
    std::thread unsealer([&] {
        pthread_setname_np(pthread_self(), "unseal");
        outcome = producer.run();
    });

    Result<void> parsed;
    std::thread parserThread([&] {
        pthread_setname_np(pthread_self(), "parse");
        constexpr std::size_t kBatch = 256;
        std::vector<Listing> batch;
        batch.reserve(kBatch);
        ListingParser parser([&](Listing&& l) {
            batch.push_back(std::move(l));
            if (batch.size() == kBatch) {
                batches.push(std::move(batch));
                // Gives the moved-from vector a defined empty state before it is filled again.
                batch = {};
                batch.reserve(kBatch);
            }
        });
        while (auto piece = pieces.pop()) {
            // Once parsing has failed, pieces are still taken and recycled. Otherwise the
            // unsealing thread would block on a full queue and its verdict would be lost.
            if (!parser.failed())
                parser.feedPadded(piece->view());
            pool.give(std::move(*piece));
        }
        parsed = parser.finish();
        // Passes on the last, partly filled batch; without it up to 255 records would be missing.
        if (!batch.empty())
            batches.push(std::move(batch));
        batches.end();
    });

    // Draining must come before the joins, since the parser thread can be waiting for room in this
    // queue. Records reach the sink before the file is known to be valid.
    while (auto batch = batches.pop())
        for (auto& l : *batch)
            sink.add(std::move(l));
    parserThread.join();
    unsealer.join();

    // The unsealing verdict is taken first: garbage from a wrong key usually breaks the JSON too,
    // and the caller should then see the decryption error.
    switch (outcome) {
    case Producer::Outcome::Failed: return producer.error();
    case Producer::Outcome::Fallback: {
        // Records from the abandoned attempt have to go first, or the second pass would deliver
        // them twice.
        sink.reset();
        return unsealWhole(source, passphrase, sink);
    }
    case Producer::Outcome::Ok: break;
    }
    return parsed;
}

} // namespace torvela
