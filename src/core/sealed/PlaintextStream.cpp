/*
 * Unseals a file on a thread of its own: base64 around a JSON object whose `data` member is base64
 * of AES-CBC ciphertext and whose `iv` member must come before it. Producer pulls pieces from the
 * source, decodes the outer base64, follows the JSON byte by byte, and sends the text of `data` on
 * through the inner base64 and AES into a bounded queue that next() reads. Plaintext leaves before
 * the file has been read to its end, so the outcome from finish() decides whether the pieces
 * already taken count. Fallback means the layout was not one this scan follows.
 */
#include "sealed/PlaintextStream.h"

#include "sealed/Base64Stream.h"
#include "sealed/HandOver.h"
#include "sealed/JsonScan.h"
#include "service/Wrappings.h"
#include "util/Base64.h"
#include "util/JsonDepth.h"
#include "util/Platform.h"

#include <openssl/evp.h>

#include <cstring>
#include <thread>

namespace torvela {
namespace {

Error decryptError(std::string message) {
    return makeError("decrypt", std::move(message));
}

// Plaintext buffers go back and forth between the two threads instead of being allocated anew.
class BufferPool {
public:
    // A recycled buffer comes back empty but with its capacity, because clear() only resets the
    // size.
    Buffer take() {
        std::lock_guard lock(m_mutex);
        if (m_free.empty())
            return Buffer();
        Buffer b = std::move(m_free.back());
        m_free.pop_back();
        return b;
    }
    void give(Buffer b) {
        b.clear();
        std::lock_guard lock(m_mutex);
        // At most eight buffers are kept; one beyond that is freed on return.
        if (m_free.size() < 8)
            m_free.push_back(std::move(b));
    }

private:
    std::mutex m_mutex;
    std::vector<Buffer> m_free;
};

bool isTrailingBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// ORs everything together and tests once at the end, eight bytes per step; the leftover bytes land
// in the lowest byte, which the mask covers too.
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
    using Outcome = PlaintextStream::Outcome;

    Producer(SealedSource& source, std::string key, HandOver<Buffer>& queue, BufferPool& pool)
        : m_source(source), m_aesKey(std::move(key)), m_queue(queue), m_pool(pool),
          m_ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free) {}

    Outcome run() {
        Outcome o = scanAll();
        // Without this a reader waiting in pop() would never wake, so it follows success, failure
        // and fallback alike.
        m_queue.end();
        return o;
    }
    const Error& error() const { return m_error; }

private:
    // Where the scan stands in the outermost object. Changes are made at depth 1 only, so colons
    // and commas inside nested values leave it alone.
    enum class Member { ExpectKey, InKey, ExpectColon, ExpectValue, InValue };

    Outcome fail(std::string message) {
        m_error = decryptError(std::move(message));
        return Outcome::Failed;
    }

    Outcome scanAll() {
        Buffer outer;
        while (!m_outer.ended()) {
            auto piece = m_source.next();
            if (!piece) {
                // An error of the source keeps its own code instead of becoming a "decrypt" error.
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
        // The last group of the outer base64 may still hold one or two bytes, usually the object's
        // closing brace, so they are scanned before the verdict.
        outer.clear();
        if (auto r = m_outer.finish(outer); !r)
            return fail("el archivo no es base64 válido: " + r.error().message);
        if (auto o = scan(outer.view()); o)
            return *o;
        return check();
    }

    // Follows the outer text; a value means the scan is over.
    std::optional<Outcome> scan(std::string_view text) {
        // All progress lives in members, so a piece may end anywhere, even between a backslash and
        // the character it escapes.
        std::size_t i = 0;
        while (i < text.size()) {
            if (m_inData) {
                if (m_escape) {
                    m_escape = false;
                    char c = text[i++];
                    if (static_cast<unsigned char>(c) >= 0x80)
                        return fail("el archivo contiene bytes que no son ASCII");
                    // '/' is a base64 symbol and JSON may write it as \/, so it must be passed on.
                    // The other short escapes stand for characters outside the alphabet, which the
                    // decoder would skip anyway, so they are dropped.
                    if (c == '/')
                        innerFeed("/");
                    else if (c == 'u' || !std::strchr("\"\\bfnrt", c))
                        return Outcome::Fallback; // \u escapes (or invalid JSON): the exact path decides
                    continue;
                }
                auto j =
                    static_cast<std::size_t>(findSpecial(text.data() + i, text.data() + text.size()) - text.data());
                // The run goes to the decoder straight from the input and never enters m_skeleton,
                // which keeps memory use independent of the size of `data`.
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
                    m_inData = false;
                    // The opening quote was added before startData(), so the skeleton now holds an
                    // empty string: {"iv":"AA","data":"xyz"} is kept as {"iv":"AA","data":""}.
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
            m_skeleton += c;
            if (m_skeleton.size() > (64u << 20))
                return Outcome::Fallback; // huge members besides data: not a file we follow
            if (m_inString) {
                if (m_escape) {
                    m_escape = false;
                    // These three escapes stand for the character itself. Any other makes the
                    // captured value uncertain, so m_iv stays empty and startData() asks for the
                    // fallback.
                    if (m_capture) {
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
                    if (m_depth == 1 && m_member == Member::InKey) {
                        m_key = std::move(m_captured);
                        m_member = Member::ExpectColon;
                    } else if (m_capture && m_key == "iv") {
                        m_iv = m_captureUnsure ? std::nullopt : std::optional<std::string>(m_captured);
                    }
                    m_capture = false;
                    // Also brings the string back to a known state after the move into m_key.
                    m_captured.clear();
                } else if (m_capture) {
                    m_captured += c;
                }
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                continue;
            if (m_depth == 1 && m_member == Member::ExpectValue) {
                m_member = Member::InValue;
                // With a repeated `iv` or `data` it is open which one counts, so the exact path
                // decides.
                if (m_key == "iv" && ++m_ivCount > 1)
                    return Outcome::Fallback;
                if (m_key == "data") {
                    if (++m_dataCount > 1)
                        return Outcome::Fallback;
                    // A `data` that is not a string is scanned as an ordinary value and turned
                    // down later by check().
                    if (c == '"') {
                        if (!startData())
                            return Outcome::Fallback;
                        m_inData = true;
                        continue;
                    }
                }
                if (c == '"') {
                    m_inString = true;
                    m_capture = m_key == "iv";
                    m_captureUnsure = false;
                    continue;
                }
                if (m_key == "iv")
                    m_iv.reset();
            }
            switch (c) {
            case '{':
            case '[':
                // Kinds of brackets are not matched here; a mismatch such as [} passes the scan
                // and is caught when check() parses the skeleton.
                if (++m_depth == 1)
                    m_member = Member::ExpectKey;
                break;
            case '}':
            case ']':
                --m_depth;
                break;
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
                if (m_depth == 1)
                    m_member = Member::ExpectKey;
                break;
            default:
                break;
            }
        }
        return std::nullopt;
    }

    // The text of `data` begins: the IV must be known already.
    bool startData() {
        // False asks for the fallback. A key or cipher problem returns true with m_dataFailed set
        // instead, so the scan goes on and check() can confirm the layout before the error is
        // reported.
        if (!m_iv)
            return false;
        auto iv = base64::decode(*m_iv);
        // CBC needs an IV of exactly one AES block.
        if (!iv || iv->size() != 16)
            return false;
        m_ivBytes = *iv;
        const EVP_CIPHER* cipher = m_aesKey.size() == 16   ? EVP_aes_128_cbc()
                                   : m_aesKey.size() == 24 ? EVP_aes_192_cbc()
                                   : m_aesKey.size() == 32 ? EVP_aes_256_cbc()
                                                           : nullptr;
        if (!cipher) {
            m_dataFailed = true;
            m_dataError = "longitud de clave AES no válida (" + std::to_string(m_aesKey.size()) + " bytes)";
            return true;
        }
        if (!m_ctx ||
            EVP_DecryptInit_ex(m_ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(m_aesKey.data()),
                               reinterpret_cast<const unsigned char*>(m_ivBytes.data())) != 1) {
            m_dataFailed = true;
            m_dataError = "no se pudo iniciar AES";
            return true;
        }
        // OpenSSL's own padding check is turned off because endData() reads the padding length
        // itself. DecryptFinal then only reports whether a partial block was left over.
        EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0);
        return true;
    }

    void innerFeed(std::string_view b64) {
        // After a failure the rest of `data` is still scanned for its end but no longer decoded.
        if (m_dataFailed || b64.empty())
            return;
        m_cipher.clear();
        m_inner.feed(b64, m_cipher);
        decrypt();
    }

    void decrypt() {
        if (m_cipher.empty() || m_dataFailed)
            return;
        m_cipherBytes += m_cipher.size();
        std::size_t start = m_tail.size();
        // OpenSSL may write up to one block more than it is given, when a partial block from the
        // last call is completed. The resize below cuts back to what was written: a first call
        // with 20 bytes yields 16, and 4 wait in the context.
        m_tail.extend(m_cipher.size() + 16);
        int n = 0;
        if (EVP_DecryptUpdate(m_ctx.get(), reinterpret_cast<unsigned char*>(m_tail.data() + start), &n,
                              reinterpret_cast<const unsigned char*>(m_cipher.data()),
                              static_cast<int>(m_cipher.size())) != 1) {
            m_dataFailed = true;
            m_dataError = "fallo de AES";
            return;
        }
        m_tail.resize(start + static_cast<std::size_t>(n));
        release();
    }

    // Hands on the plaintext except the last bytes, which the padding may still remove, and a run of
    // blanks at its end, which may turn out to be the text's last.
    void release() {
        constexpr std::size_t kHeld = 256;
        // Waits for at least 64 KiB to hand on, so small inputs do not become a stream of tiny
        // pieces. The padding length is a single byte, at most 255, so 256 held bytes always
        // contain it.
        if (m_tail.size() < kHeld + (64u << 10))
            return;
        std::size_t n = m_tail.size() - kHeld;
        // With a tail of 70000 bytes n starts at 69744; if the 10 bytes before that point are
        // blanks, it drops to 69734 and they stay behind. A tail of nothing but blanks is kept
        // whole and grows.
        while (n > 0 && isTrailingBlank(m_tail.data()[n - 1]))
            --n;
        if (n == 0)
            return;
        if (hasHighByte(std::string_view(m_tail.data(), n))) {
            m_dataFailed = true;
            m_dataError = "el texto descifrado no es ASCII (¿clave equivocada?)";
            return;
        }
        // The piece leaves in this buffer; the held bytes go on in a recycled one.
        Buffer next = m_pool.take();
        // The copy must come before padWithZeros(), which writes zeros over the bytes following
        // the piece.
        next.append(std::string_view(m_tail.data() + n, m_tail.size() - n));
        m_tail.resize(n);
        m_tail.padWithZeros(PlaintextStream::kPadding);
        m_queue.push(std::move(m_tail));
        // A moved-from Buffer has no storage but still its old size and capacity, so m_tail has to
        // be replaced before it is used again.
        m_tail = std::move(next);
    }

    void endData() {
        if (m_dataFailed)
            return;
        m_cipher.clear();
        if (auto r = m_inner.finish(m_cipher); !r) {
            m_dataFailed = true;
            m_dataError = "el miembro 'data' no es base64 válido";
            return;
        }
        // finish() may have added the last one or two ciphertext bytes; they must be decrypted
        // before the final call.
        decrypt();
        if (m_dataFailed)
            return;
        int n = 0;
        std::size_t start = m_tail.size();
        m_tail.extend(32);
        bool ok = EVP_DecryptFinal_ex(m_ctx.get(), reinterpret_cast<unsigned char*>(m_tail.data() + start), &n) == 1;
        m_tail.resize(start + static_cast<std::size_t>(n));
        if (!ok || m_cipherBytes % 16 != 0) {
            m_dataFailed = true;
            m_dataError = "el texto cifrado no es un número entero de bloques de 16 bytes";
            return;
        }
        // Zero passes the multiple-of-16 test, so it needs its own check. Past this point the tail
        // has at least one byte to read the padding length from.
        if (m_cipherBytes == 0) {
            m_dataFailed = true;
            m_dataError = "el texto cifrado está vacío";
            return;
        }
        // Drop as many bytes as the last one says (always within the held tail); unverified.
        std::size_t pad = static_cast<unsigned char>(m_tail.data()[m_tail.size() - 1]);
        // The limit is the smaller of what is held and what was decrypted, so an accepted length
        // can be subtracted without running below zero.
        if (auto bad = sealedPadError(pad, std::min<std::size_t>(m_tail.size(), m_cipherBytes))) {
            m_dataFailed = true;
            m_dataError = *bad;
            return;
        }
        // A tail of 48 bytes ending in 0x05 becomes 43. The ASCII test comes after this cut
        // because padding bytes are not text.
        m_tail.resize(m_tail.size() - pad);
        if (hasHighByte(m_tail.view())) {
            m_dataFailed = true;
            m_dataError = "el texto descifrado no es ASCII (¿clave equivocada?)";
            return;
        }
        std::size_t keep = m_tail.size();
        // Trimming this tail is enough: release() lets no piece end in a blank, so blanks at the
        // end of the text are still here. If nothing remains, no piece is queued and the text is
        // complete all the same.
        while (keep > 0 && isTrailingBlank(m_tail.data()[keep - 1]))
            --keep;
        if (keep > 0) {
            m_tail.resize(keep);
            m_tail.padWithZeros(PlaintextStream::kPadding);
            m_queue.push(std::move(m_tail));
            m_tail = Buffer();
        }
        m_dataDone = true;
    }

    // The whole outer text has been read: was it the layout we followed?
    Outcome check() {
        // Layout is judged before m_dataFailed, so a decryption error is reported only for a file
        // whose structure was followed correctly; otherwise the result is the fallback.
        if (m_inData || m_inString || m_dataCount != 1 || !m_iv)
            return Outcome::Fallback;
        Json doc = parseJsonBounded(m_skeleton);
        if (doc.is_discarded() || !doc.is_object())
            return Outcome::Fallback;
        auto data = doc.find("data");
        auto iv = doc.find("iv");
        // The real parser must find `data` as the emptied string at the top level, which confirms
        // that the text taken out was that member's.
        if (data == doc.end() || !data->is_string() || !data->get_ref<const std::string&>().empty() ||
            iv == doc.end() || !iv->is_string())
            return Outcome::Fallback;
        auto ivBytes = base64::decode(iv->get_ref<const std::string&>());
        // The IV was captured by the simple scan; the parser's reading must give the same bytes,
        // or the plaintext was made with the wrong one.
        if (!ivBytes || *ivBytes != m_ivBytes)
            return Outcome::Fallback;
        if (m_dataFailed)
            return fail(m_dataError);
        return m_dataDone ? Outcome::Ok : Outcome::Fallback;
    }

    SealedSource& m_source;
    std::string m_aesKey;
    HandOver<Buffer>& m_queue;
    BufferPool& m_pool;
    Error m_error;

    Base64Stream m_outer;
    Base64Stream m_inner;
    // The outer JSON without the text of `data`, limited to 64 MiB by scan().
    std::string m_skeleton;
    int m_depth = 0;
    Member m_member = Member::ExpectKey;
    bool m_inString = false;
    // Shared by `data` and ordinary strings, which cannot be open at once.
    bool m_escape = false;
    bool m_capture = false;
    bool m_captureUnsure = false;
    std::string m_captured;
    std::string m_key;
    std::optional<std::string> m_iv;
    std::string m_ivBytes;
    int m_ivCount = 0;
    int m_dataCount = 0;

    bool m_inData = false;
    bool m_dataFailed = false;
    bool m_dataDone = false;
    std::string m_dataError;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> m_ctx;
    Buffer m_cipher;
    std::size_t m_cipherBytes = 0;
    // Plaintext not yet handed on: the possible padding, trailing blanks and whatever is still too
    // little for a piece.
    Buffer m_tail;
};

} // namespace

struct PlaintextStream::State {
    State(SealedSource& source, std::string key) : producer(source, std::move(key), pieces, pool) {}
    // Declared before the producer, which keeps references to the queue and the pool, so both
    // outlive it.
    HandOver<Buffer> pieces{4};
    BufferPool pool;
    Producer producer;
    // Written by the thread and read after the join, which is why it needs no lock.
    Outcome outcome = Outcome::Failed;
    std::thread thread;
};

PlaintextStream::PlaintextStream(SealedSource& source, std::string aesKey)
    : m_state(std::make_unique<State>(source, std::move(aesKey))) {
    // The thread starts once State is complete and works on its address. It also uses the source
    // by reference, so the source must outlive this object.
    m_state->thread = std::thread([state = m_state.get()] {
        platform::nameThisThread("unseal");
        state->outcome = state->producer.run();
    });
}

PlaintextStream::~PlaintextStream() {
    if (m_state->thread.joinable()) {
        // The producer may be blocked in push() on a full queue; joining without draining would
        // then wait forever.
        while (m_state->pieces.pop()) {
        }
        m_state->thread.join();
    }
}

std::optional<Buffer> PlaintextStream::next() {
    return m_state->pieces.pop();
}

void PlaintextStream::recycle(Buffer piece) {
    m_state->pool.give(std::move(piece));
}

// Pieces not yet read are discarded, so call this after next() has returned nothing if the text is
// wanted. Later calls skip the join and return the same outcome.
PlaintextStream::Outcome PlaintextStream::finish() {
    if (m_state->thread.joinable()) {
        while (m_state->pieces.pop()) {
        }
        m_state->thread.join();
    }
    return m_state->outcome;
}

// Written on the producer's thread, so read it after finish(); it is set when the outcome is
// Failed.
const Error& PlaintextStream::error() const {
    return m_state->producer.error();
}

} // namespace torvela
