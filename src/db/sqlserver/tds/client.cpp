// Pre-login, TLS inside it, LOGIN7, batches and sp_executesql requests, and
// ATTENTION: the whole conversation of one TDS connection.
#include "db/sqlserver/tds/client.hpp"

#include "db/tls_client.hpp"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace ostrel_lib::db::sqlserver::tds {

namespace {

namespace packet {
// Speaks TDS over one socket: requests are built as byte strings, cut into packets, sent, and
// their replies read back token by token. A login runs in a fixed order: pre-login, TLS handshake
// inside pre-login packets, LOGIN7, reply. After it, batch and execute share request, which keeps
// the packet size, the transaction descriptor and the broken flag in step with what the server
// reports. Bytes come in through one inbox owned by the client, so what one packet reader leaves
// unread is there for the next.
inline constexpr std::uint8_t Batch = 0x01, Rpc = 0x03, Reply = 0x04, Attention = 0x06, Login7 = 0x10, Prelogin = 0x12;
inline constexpr std::uint8_t EndOfMessage = 0x01, ResetConnection = 0x08;
inline constexpr std::size_t HeaderSize = 8;
}  // namespace packet

constexpr std::uint32_t kTdsVersion = 0x74000004;
constexpr std::uint16_t kExecuteSqlProcId = 10;
// Latin1_General_CI_AS, sent with text parameters.
constexpr char kCollation[5] = {0x09, 0x04, static_cast<char>(0xD0), 0x00, 0x34};

// Takes whatever TLS has queued as errors and falls back to a fixed text, so a failure is never
// reported with an empty message.
std::string last_tls_error() {
    const std::string text = take_tls_errors();
    return text.empty() ? "the TLS layer failed" : text;
}

// One verifying and one trusting context for every connection: loading the
// CA paths once keeps a connect short.
SSL_CTX* tls_context(bool verify) {
    // call_once builds both contexts a single time even when connections start on several threads.
    // A context that could not be made stays null and is not tried again, so each later connect
    // that needs it throws below.
    static std::once_flag once;
    static SSL_CTX* verifying = nullptr;
    static SSL_CTX* trusting = nullptr;
    std::call_once(once, [] {
        verifying = new_tls_client_context(true);
        trusting = new_tls_client_context(false);
    });
    SSL_CTX* context = verify ? verifying : trusting;
    if (!context) throw TdsError::tls("could not set up TLS: " + last_tls_error());
    return context;
}

// The header every request carries: its transaction, and one request out.
void all_headers(Writer& out, std::string_view transaction) {
    // The lengths count themselves: 18 is the inner header (4 for its length, 2 for its type, 8
    // for the descriptor, 4 for the request count), and 22 adds the 4 bytes of this total.
    out.u32(22);
    out.u32(18);
    out.u16(2);
    std::string descriptor(transaction.substr(0, 8));
    // The descriptor field is exactly 8 bytes. Outside a transaction an empty one is sent as
    // zeros.
    descriptor.resize(8, '\0');
    out.raw(descriptor);
    out.u32(1);
}

void nvarchar_value(Writer& out, std::string_view utf8) {
    const std::string text = Writer::to_utf16(utf8);
    out.u8(type::NVarChar);
    // Sizes here are bytes of UTF-16, so 8000 is 4000 units, the same border declare_params uses
    // for nvarchar(4000). An empty text takes this form with length 0, which is an empty string
    // and not NULL.
    if (text.size() <= 8000) {
        out.u16(8000);
        out.raw(std::string_view(kCollation, 5));
        out.u16(static_cast<std::uint16_t>(text.size()));
        out.raw(text);
        return;
    }
    // Past 8000 bytes the value goes as a max type: 0xFFFF for the size, the total length in 8
    // bytes, then chunks. The whole text is one chunk, and the 0 after it ends the chunk list.
    out.u16(0xFFFF);
    out.raw(std::string_view(kCollation, 5));
    out.u64(text.size());
    out.u32(static_cast<std::uint32_t>(text.size()));
    out.raw(text);
    out.u32(0);
}

// Same two forms as nvarchar_value, without the collation. The border is 8000 bytes, matching
// varbinary(8000) in declare_params.
void varbinary_value(Writer& out, std::string_view bytes) {
    out.u8(type::BigVarBin);
    if (bytes.size() <= 8000) {
        out.u16(8000);
        out.u16(static_cast<std::uint16_t>(bytes.size()));
        out.raw(bytes);
        return;
    }
    out.u16(0xFFFF);
    out.u64(bytes.size());
    out.u32(static_cast<std::uint32_t>(bytes.size()));
    out.raw(bytes);
    out.u32(0);
}

// Writes type, largest size, actual size and value. The type chosen for each kind has to agree
// with the SQL type declare_params names for it, so a change to one switch needs the same change
// in the other.
void param_value(Writer& out, const Param& p) {
    switch (p.kind) {
        case Param::Kind::Null:
            out.u8(type::IntN);
            out.u8(4);
            // Actual size 0 in a 4-byte integer type is how NULL is sent; declare_params calls it
            // an int.
            out.u8(0);
            return;
        case Param::Kind::Bool:
            out.u8(type::BitN);
            out.u8(1);
            out.u8(1);
            out.u8(p.boolean ? 1 : 0);
            return;
        case Param::Kind::I64:
            out.u8(type::IntN);
            out.u8(8);
            out.u8(8);
            out.u64(static_cast<std::uint64_t>(p.integer));
            return;
        case Param::Kind::F64: {
            out.u8(type::FltN);
            out.u8(8);
            out.u8(8);
            std::uint64_t bits;
            // Copies the bit pattern of the double, since u64 has to send its bits unchanged and
            // not a converted number.
            std::memcpy(&bits, &p.real, 8);
            out.u64(bits);
            return;
        }
        case Param::Kind::String: nvarchar_value(out, p.text); return;
        case Param::Kind::Bytes: varbinary_value(out, p.text); return;
    }
}

// For responses whose rows nobody wants: the login reply and what is drained after an attention.
class NoRows : public ResponseHandler {};

}  // namespace

// ---- request building -------------------------------------------------------------

std::string build_prelogin(Encryption encryption, std::string_view instance) {
    struct Option {
        std::uint8_t token;
        std::string data;
    };
    std::string version = {0x01, 0x09, 0x00, 0x00, 0x00, 0x00};
    std::string inst(instance);
    // The instance name is sent with its closing zero, so an empty name still takes one byte.
    inst.push_back('\0');
    const std::vector<Option> options = {{0x00, version},
                                         {0x01, std::string(1, static_cast<char>(encryption))},
                                         {0x02, inst},
                                         {0x03, std::string(4, '\0')},
                                         {0x04, std::string(1, '\0')}};
    Writer out;
    // Data starts after the option table: five entries of 5 bytes (token, offset, length) and the
    // 0xFF that ends them, so at 26. The version takes 6 bytes, which puts the encryption byte at
    // 32 and the instance at 33.
    std::uint16_t offset = static_cast<std::uint16_t>(options.size() * 5 + 1);
    for (const Option& option : options) {
        out.u8(option.token);
        out.u16_be(offset);
        out.u16_be(static_cast<std::uint16_t>(option.data.size()));
        offset = static_cast<std::uint16_t>(offset + option.data.size());
    }
    out.u8(0xFF);
    for (const Option& option : options) out.raw(option.data);
    return std::move(out.bytes());
}

// Walks the option table and picks out the encryption level, passing over the other options once
// their range is checked. Offsets count from the start of the payload. A reply without the level,
// or with one above 0x03, is refused, so the cast to Encryption gets only values from 0 to 3.
PreloginReply parse_prelogin(std::string_view payload) {
    BufferSource in(payload);
    std::optional<std::uint8_t> encryption;
    // Bounds the walk at 64 entries in case the 0xFF that ends the table does not come.
    for (int guard = 0; guard < 64; ++guard) {
        const std::uint8_t token = in.u8();
        if (token == 0xFF) break;
        const std::uint16_t offset = in.u16_be();
        const std::uint16_t length = in.u16_be();
        // Added as size_t, so an offset and length that together pass 65535 cannot wrap around and
        // slip under the payload size.
        if (std::size_t{offset} + length > payload.size())
            throw TdsError::protocol("a pre-login option lies outside the packet");
        if (token == 0x01) {
            if (length < 1) throw TdsError::protocol("an empty pre-login encryption option");
            encryption = static_cast<std::uint8_t>(payload[offset]);
        }
    }
    if (!encryption) throw TdsError::protocol("the pre-login reply has no encryption option");
    if (*encryption > 0x03) throw TdsError::protocol("an unknown pre-login encryption level");
    return PreloginReply{static_cast<Encryption>(*encryption)};
}

std::string build_login7(const Settings& s, std::uint32_t packet_size) {
    char host_name[256] = {};
    // One byte less than the zeroed buffer is offered, so the name stays terminated even when it
    // is cut short.
    if (gethostname(host_name, sizeof host_name - 1) != 0) std::strcpy(host_name, "localhost");
    std::string password = Writer::to_utf16(s.password);
    for (char& c : password) {
        const auto b = static_cast<unsigned char>(c);
        // LOGIN7 wants each password byte with its halves swapped and then XORed with 0xA5. The
        // letter a is 61 00 in UTF-16: 0x61 becomes 0x16 and then 0xB3, and 0x00 becomes 0xA5.
        // This hides nothing by itself; the TLS around the login does.
        c = static_cast<char>(((b << 4) | (b >> 4)) ^ 0xA5);
    }
    const std::string app = s.app_name.empty() ? "Ostrel" : s.app_name;
    // host, user, password, app, server, extension, library, language, database
    const std::vector<std::string> texts = {Writer::to_utf16(host_name),
                                            Writer::to_utf16(s.user),
                                            password,
                                            Writer::to_utf16(app),
                                            Writer::to_utf16(s.host),
                                            std::string(),
                                            Writer::to_utf16("Ostrel"),
                                            std::string(),
                                            Writer::to_utf16(s.database)};
    // Size of everything before the texts: 36 bytes of fixed fields, nine offset and length pairs
    // (36), the client id (6), three empty pairs (12) and the long SSPI length (4). Adding or
    // removing a field above the texts has to change this number too.
    constexpr std::uint16_t kFixed = 94;
    Writer out;
    out.u32(0);  // total length, set below
    out.u32(kTdsVersion);
    out.u32(packet_size);
    out.u32(0x01000000);  // client program version
    out.u32(static_cast<std::uint32_t>(getpid()));
    out.u32(0);    // connection id
    out.u8(0xE0);  // USE DB and SET LANGUAGE notices, fatal when the database cannot be used
    out.u8(0x03);  // ODBC defaults (ANSI settings on), language fatal
    out.u8(0x00);
    out.u8(0x00);
    out.u32(0);       // time zone
    out.u32(0x0409);  // locale
    std::uint16_t offset = kFixed;
    for (const std::string& text : texts) {
        if (text.size() / 2 > 0xFFFF) throw TdsError::encoding("a login field is too long");
        out.u16(offset);
        // Lengths are in UTF-16 units while offsets advance in bytes. A user name "sa" has length
        // 2 and moves the offset by 4.
        out.u16(static_cast<std::uint16_t>(text.size() / 2));
        offset = static_cast<std::uint16_t>(offset + text.size());
    }
    out.raw(std::string(6, '\0'));  // client id
    for (int i = 0; i < 3; ++i) {   // SSPI, attach file, change password: none
        out.u16(offset);
        out.u16(0);
    }
    out.u32(0);  // long SSPI length
    // Must follow the order of the offset pairs written above, since the server finds each text
    // only by its offset.
    for (const std::string& text : texts) out.raw(text);
    // The total is known only now, so it is written over the 0 that was put first.
    out.put_u32_at(0, static_cast<std::uint32_t>(out.size()));
    return std::move(out.bytes());
}

// Builds the @params text of sp_executesql. An integer followed by a short string gives "@P1
// bigint,@P2 nvarchar(4000)". Numbering starts at 1 and has to match the names build_executesql
// gives the values.
std::string declare_params(const std::vector<Param>& params) {
    std::string out;
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i > 0) out += ",";
        out += "@P" + std::to_string(i + 1) + " ";
        switch (params[i].kind) {
            case Param::Kind::Null: out += "int"; break;
            case Param::Kind::Bool: out += "bit"; break;
            case Param::Kind::I64: out += "bigint"; break;
            case Param::Kind::F64: out += "float"; break;
            case Param::Kind::String:
                // The short strings share one declared size instead of their own lengths, so the
                // declaration text stays the same when only such a value changes.
                out += utf16_units(params[i].text) <= 4000 ? "nvarchar(4000)" : "nvarchar(max)";
                break;
            case Param::Kind::Bytes: out += params[i].text.size() <= 8000 ? "varbinary(8000)" : "varbinary(max)"; break;
        }
    }
    return out;
}

std::string build_batch(std::string_view sql, std::string_view transaction) {
    Writer out;
    all_headers(out, transaction);
    out.utf16(sql);
    return std::move(out.bytes());
}

std::string build_executesql(std::string_view sql, const std::vector<Param>& params, std::string_view transaction) {
    Writer out;
    all_headers(out, transaction);
    // 0xFFFF in place of a procedure name's length says that a numeric procedure id follows, here
    // the one of sp_executesql.
    out.u16(0xFFFF);
    out.u16(kExecuteSqlProcId);
    out.u16(0);
    out.u8(0);  // @stmt, by position
    out.u8(0);
    nvarchar_value(out, sql);
    // Without parameters the call ends after the statement; no empty declaration is sent.
    if (params.empty()) return std::move(out.bytes());
    out.u8(0);  // @params
    out.u8(0);
    nvarchar_value(out, declare_params(params));
    for (std::size_t i = 0; i < params.size(); ++i) {
        // Values go by name, @P1 for the first, as declared just before. The 0 after the name
        // marks a plain input parameter.
        out.b_varchar("@P" + std::to_string(i + 1));
        out.u8(0);
        param_value(out, params[i]);
    }
    return std::move(out.bytes());
}

// ---- packets of one response ---------------------------------------------------

class Client::PacketReader : public Source {
public:
    explicit PacketReader(Client& client) : client_(client) {}

    // Fills count bytes across packet borders, so a token split between two packets reads as one
    // piece. A packet with no body just makes the loop fetch the next one.
    void read(std::uint8_t* out, std::size_t count) override {
        while (count > 0) {
            if (left_ == 0) next_packet();
            const std::size_t step = std::min(count, left_);
            client_.receive_exact(out, step);
            out += step;
            count -= step;
            left_ -= step;
        }
    }
    // A drain may read on into the message that acknowledges the attention.
    void allow_next_message() { next_message_allowed_ = true; }
    // The whole (short) message: the pre-login reply.
    std::string rest_of_message(std::size_t limit) {
        std::string out;
        do {
            if (left_ == 0) next_packet();
            // Checked before the body is received, so the text never grows past the limit.
            if (out.size() + left_ > limit) throw TdsError::protocol("a pre-login reply that is too long");
            const std::size_t at = out.size();
            out.resize(at + left_);
            client_.receive_exact(reinterpret_cast<std::uint8_t*>(out.data() + at), left_);
            left_ = 0;
        } while (!last_);
        return out;
    }

private:
    void next_packet() {
        // Asking for more after the last packet would wait for bytes the server has no reason to
        // send, so it is an error unless a drain has allowed the next message.
        if (last_ && !next_message_allowed_) throw TdsError::protocol("the response ended in the middle of a token");
        std::uint8_t header[packet::HeaderSize];
        client_.receive_exact(header, sizeof header);
        // The length is big-endian and includes the header: 0x01 0x08 is 264, which leaves 256
        // bytes of body.
        const std::size_t length = (std::size_t{header[2]} << 8) | header[3];
        if (header[0] != packet::Reply) throw TdsError::protocol("a packet that is not a reply");
        if (length < packet::HeaderSize) throw TdsError::protocol("a packet shorter than its header");
        last_ = (header[1] & packet::EndOfMessage) != 0;
        left_ = length - packet::HeaderSize;
    }

    Client& client_;
    std::size_t left_ = 0;
    bool last_ = false;
    bool next_message_allowed_ = false;
};

// ---- the connection -------------------------------------------------------------

Client::~Client() {
    // SSL_free also frees the two memory BIOs, which SSL_set_bio handed over to it.
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<Client> Client::login(int fd, const Settings& settings, Clock::time_point deadline) {
    // The client owns the socket from here on, so a handshake that throws closes it on the way
    // out.
    std::unique_ptr<Client> client(new Client(fd));
    // One deadline spans the whole login, not each step. It is cleared afterwards because request
    // sets its own.
    client->deadline_ = deadline;
    client->handshake(settings);
    client->deadline_.reset();
    return client;
}

void Client::handshake(const Settings& settings) {
    send_message(packet::Prelogin, build_prelogin(settings.encryption, settings.instance), false);
    std::string reply;
    {
        PacketReader reader(*this);
        reply = reader.rest_of_message(4096);
    }
    const Encryption offered = parse_prelogin(reply).encryption;
    // Refused before anything secret is sent: without TLS the password in LOGIN7 would go in
    // clear.
    if (offered == Encryption::NotSupported) throw TdsError(ErrorKind::Tls, "server does not support encryption");
    // Either side can ask for full encryption. With Off on both sides TLS covers the login packet
    // alone.
    const bool whole_connection = settings.encryption == Encryption::Required || offered == Encryption::On ||
                                  offered == Encryption::Required;
    if (settings.encryption == Encryption::Required && offered == Encryption::Off)
        throw TdsError(ErrorKind::Tls, "server does not support encryption of the whole connection");
    start_tls(settings);
    send_message(packet::Login7, build_login7(settings, packet_size_), false);
    // Has to come after LOGIN7 is sent and before the reply is read, because in the login-only
    // case the server answers in clear.
    if (!whole_connection) stop_tls();
    PacketReader reader(*this);
    ResponseState state;
    NoRows none;
    read_response(reader, none, state);
    // Looked at before the error and the acknowledgement, so a redirect is reported with its
    // address whatever else the reply holds.
    if (state.routing)
        throw TdsError(ErrorKind::Redirect, "Server requested a connection to an alternative address: `" +
                                                state.routing->first + ":" + std::to_string(state.routing->second) +
                                                "`");
    // Goes before the acknowledgement test so that a refused login shows the server's own reason
    // and not just a missing acknowledgement.
    if (state.first_error) throw TdsError(ErrorKind::Server, token_error_text(*state.first_error));
    if (!state.login_acknowledged) throw TdsError::protocol("the server did not acknowledge the login");
    apply(state);
}

void Client::start_tls(const Settings& settings) {
    ssl_ = SSL_new(tls_context(!settings.trust_server_certificate));
    if (!ssl_) throw TdsError::tls(last_tls_error());
    // TLS reads and writes memory, not the socket, because its handshake bytes must be wrapped in
    // pre-login packets while later records travel bare.
    network_in_ = BIO_new(BIO_s_mem());
    network_out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, network_in_, network_out_);
    SSL_set_connect_state(ssl_);
    const std::string host = settings.host == "." ? "localhost" : settings.host;
    if (!set_tls_server_name(ssl_, host, !settings.trust_server_certificate))
        throw TdsError::tls("the server name cannot be checked: " + host);
    // While this is set, send_bytes and receive_some go straight to the socket. Without it the
    // handshake packets would themselves be passed to SSL_write and SSL_read.
    handshaking_ = true;
    tls_pump_handshake();
    handshaking_ = false;
}

void Client::tls_pump_handshake() {
    for (;;) {
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl_);
        // What TLS wrote goes out inside pre-login packets.
        char buffer[16384];
        // Sent before the result is looked at: the client's last handshake message can be written
        // by the same call that returns 1, and a failing call may leave an alert for the server.
        std::string pending;
        for (int n; (n = BIO_read(network_out_, buffer, sizeof buffer)) > 0;) pending.append(buffer, n);
        if (!pending.empty()) send_message(packet::Prelogin, pending, false);
        if (result == 1) {
            // Bytes read past the last handshake packet are TLS records already.
            if (inbox_pos_ < inbox_end_)
                BIO_write(network_in_, inbox_.data() + inbox_pos_, static_cast<int>(inbox_end_ - inbox_pos_));
            inbox_pos_ = inbox_end_ = 0;
            return;
        }
        // Wanting more input is the only outcome that continues the loop. A refused certificate is
        // told apart from other failures so that the message can name the setting.
        if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) {
            if (const std::string refused = tls_verify_failure(ssl_); !refused.empty())
                throw TdsError::tls("certificate verify failed: " + refused +
                                    " (trustServerCertificate true turns this check off)");
            throw TdsError::tls(last_tls_error());
        }
        std::uint8_t header[packet::HeaderSize];
        receive_exact(header, sizeof header);
        const std::size_t length = (std::size_t{header[2]} << 8) | header[3];
        if (length < packet::HeaderSize) throw TdsError::protocol("a packet shorter than its header");
        std::string payload(length - packet::HeaderSize, '\0');
        receive_exact(reinterpret_cast<std::uint8_t*>(payload.data()), payload.size());
        // A handshake message may be spread over several packets; the next SSL_do_handshake then
        // asks for more and the loop reads another one.
        BIO_write(network_in_, payload.data(), static_cast<int>(payload.size()));
    }
}

void Client::stop_tls() {
    SSL_free(ssl_);
    // Clearing the pointer keeps the destructor from freeing it again and switches send_bytes and
    // receive_some to plain traffic.
    ssl_ = nullptr;
    network_in_ = network_out_ = nullptr;
}

// Takes over only what the response reported and leaves the rest. The descriptor kept here goes
// into the header of the next request.
void Client::apply(const ResponseState& state) {
    if (state.packet_size) packet_size_ = *state.packet_size;
    if (state.transaction) transaction_ = *state.transaction;
}

void Client::batch(std::string_view sql, ResponseHandler& handler) {
    request(packet::Batch, build_batch(sql, transaction_), handler);
}

void Client::execute(std::string_view sql, const std::vector<Param>& params, ResponseHandler& handler) {
    request(packet::Rpc, build_executesql(sql, params, transaction_), handler);
}

// Sends one request and reads its whole response. Server errors are thrown only at the end, with
// the connection in step and usable; a TdsError that breaks the connection marks it broken, and
// later requests are refused at once.
void Client::request(std::uint8_t packet_type, const std::string& payload, ResponseHandler& handler) {
    if (broken_) throw TdsError::io("the connection was lost earlier");
    deadline_.reset();
    // The limit covers sending and the entire response, including the time the handler spends on
    // rows. With no limit there is no deadline.
    if (request_limit_) deadline_ = Clock::now() + *request_limit_;
    ResponseState state;
    try {
        send_message(packet_type, payload, reset_pending_);
        // Cleared only after the send succeeded, so the reset is asked for once, on the first
        // request that gets out.
        reset_pending_ = false;
        PacketReader reader(*this);
        try {
            read_response(reader, handler, state);
        } catch (const TdsError&) {
            throw;
        } catch (...) {
            // The reader gave up; the rest of the response must not reach the
            // next request on this connection.
            try {
                send_message(packet::Attention, {}, false);
                reader.allow_next_message();
                NoRows none;
                // Uses the same state as the interrupted read, so a transaction change seen before
                // the handler threw is still applied.
                read_response(reader, none, state, /*until_attention=*/true);
                apply(state);
            } catch (...) {
                broken_ = true;
            }
            // Rethrows the handler's exception, even when the drain above failed with one of its
            // own.
            throw;
        }
    } catch (const TdsError& e) {
        if (e.breaks_connection()) broken_ = true;
        throw;
    }
    // Comes before the error is thrown: a batch can open or end a transaction and still fail, and
    // the next request must carry the descriptor as it now stands.
    apply(state);
    if (state.first_error) throw TdsError(ErrorKind::Server, token_error_text(*state.first_error));
}

void Client::send_message(std::uint8_t packet_type, std::string_view payload, bool reset) {
    const std::size_t room = packet_size_ - packet::HeaderSize;
    std::size_t pos = 0;
    std::uint8_t id = 1;
    std::string out;
    // Runs at least once, so an attention with no payload still goes out as one 8-byte packet.
    // With a packet size of 4096, a payload of 5000 becomes bodies of 4088 and 912, and only the
    // second is marked as the end. A payload of exactly 4088 is one packet.
    do {
        const std::size_t step = std::min(room, payload.size() - pos);
        const bool last = pos + step == payload.size();
        std::uint8_t status = last ? packet::EndOfMessage : 0;
        if (reset && pos == 0) status |= packet::ResetConnection;
        const std::size_t length = step + packet::HeaderSize;
        out.push_back(static_cast<char>(packet_type));
        out.push_back(static_cast<char>(status));
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(length & 0xFF));
        out.append("\0\0", 2);
        // The packet id is one byte and simply wraps on long messages.
        out.push_back(static_cast<char>(id++));
        out.push_back('\0');
        out.append(payload.substr(pos, step));
        pos += step;
    } while (pos < payload.size());
    send_bytes(out);
}

// ---- bytes ------------------------------------------------------------------

void Client::send_bytes(std::string_view bytes) {
    if (!ssl_ || handshaking_) return raw_send(bytes);
    while (!bytes.empty()) {
        ERR_clear_error();
        // SSL_write takes an int length, so large messages go in pieces of at most 1 MiB.
        const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
        if (n <= 0) throw TdsError::tls(last_tls_error());
        bytes.remove_prefix(static_cast<std::size_t>(n));
        // The records are only in memory until flushed; unflushed, the server would wait for a
        // request that never left.
        flush_tls();
    }
}

void Client::flush_tls() {
    char buffer[16384];
    for (int n; (n = BIO_read(network_out_, buffer, sizeof buffer)) > 0;) raw_send(std::string_view(buffer, n));
}

// Returns at least one byte or throws. Under TLS it decrypts what is already buffered first and
// goes to the socket only when SSL_read asks for more.
std::size_t Client::receive_some(std::uint8_t* out, std::size_t capacity) {
    if (!ssl_ || handshaking_) return raw_receive(out, capacity);
    for (;;) {
        ERR_clear_error();
        const int n = SSL_read(ssl_, out, static_cast<int>(std::min<std::size_t>(capacity, 1 << 20)));
        // Reading can also make TLS write something of its own, which has to go out before waiting
        // on the server again.
        flush_tls();
        if (n > 0) return static_cast<std::size_t>(n);
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_ZERO_RETURN) throw TdsError::io("the server closed the connection");
        if (error != SSL_ERROR_WANT_READ) throw TdsError::tls(last_tls_error());
        std::uint8_t buffer[16384];
        const std::size_t got = raw_receive(buffer, sizeof buffer);
        BIO_write(network_in_, buffer, static_cast<int>(got));
    }
}

void Client::receive_exact(std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        if (inbox_pos_ == inbox_end_) {
            // Allocated on the first read and then reused. Reading up to 64 KiB at a time spares a
            // system call for each small token.
            if (inbox_.empty()) inbox_.resize(std::size_t{64} * 1024);
            inbox_pos_ = 0;
            inbox_end_ = receive_some(inbox_.data(), inbox_.size());
        }
        const std::size_t step = std::min(count, inbox_end_ - inbox_pos_);
        std::memcpy(out, inbox_.data() + inbox_pos_, step);
        inbox_pos_ += step;
        out += step;
        count -= step;
    }
}

void Client::wait_for(short events) {
    if (!deadline_) return;
    for (;;) {
        // Rounded up, so 0.4 ms left still waits 1 ms instead of counting as expired. At or past
        // the deadline this is 0 or less, poll is skipped and the timeout is thrown.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
        pollfd entry{fd_, events, 0};
        const int ready = left > 0 ? ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1 << 30))) : 0;
        if (ready > 0) return;
        // A signal restarts the wait with the time left worked out anew, so interruptions do not
        // extend the deadline.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw TdsError::io(std::strerror(errno));
        throw TdsError::timeout("the server did not answer in time; the connection was closed");
    }
}

void Client::raw_send(std::string_view bytes) {
    while (!bytes.empty()) {
        wait_for(POLLOUT);
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the process. A partial send just goes round the loop again.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw TdsError::io(std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::size_t Client::raw_receive(std::uint8_t* out, std::size_t capacity) {
    for (;;) {
        wait_for(POLLIN);
        const ssize_t n = ::recv(fd_, out, capacity, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw TdsError::io(std::strerror(errno));
        // recv gives 0 when the peer has closed. Passed on as a count, it would keep receive_exact
        // looping without progress.
        if (n == 0) throw TdsError::io("the server closed the connection");
        return static_cast<std::size_t>(n);
    }
}

}  // namespace ostrel_lib::db::sqlserver::tds
