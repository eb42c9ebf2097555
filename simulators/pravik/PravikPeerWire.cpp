// The simulated Pravik DVR's wire: a request read strictly (start line,
// headers in order, content length, then its XML against the command's shape),
// and the answers and stream frames it writes.

#include "simulators/WireBytes.h"
#include "simulators/pravik/PravikPeer.h"
#include "simulators/pravik/PravikPeerConnection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include <tinyxml.h>

namespace peer {

namespace {

// The count includes the CR LF. readLine still takes a byte when it holds 1024, so the longest
// line it accepts is 1025 bytes, 1023 of them text.
constexpr size_t kMaxLine = 1024;
constexpr size_t kMaxContent = 64 * 1024;  // no request of the protocol comes near this

// The index is the command's message id, so the order here is part of the protocol. The empty
// entry at 0 makes the ids start at 1: Login is 2 and NPTZCommand is 13.
const char* const kCommands[] = {"",
                                 "KeepAlive",
                                 "Login",
                                 "NDeviceInfo",
                                 "LoginSession",
                                 "NStartVideo",
                                 "NStopVideo",
                                 "NCameraInfo",
                                 "NCameraStatus",
                                 "NStartSearch",
                                 "NStopSearch",
                                 "NSearchCommand",
                                 "NGetRecordData",
                                 "NPTZCommand"};

// Starts at 1 so that an empty command name gives -1 instead of matching the placeholder. The
// bound 14 is the size of kCommands and has to grow with it.
int commandId(const std::string& name) {
    for (int i = 1; i < 14; ++i) {
        if (name == kCommands[i]) return i;
    }
    return -1;
}

// Root element and the children every request of the command carries, in order.
struct Shape {
    // Often the command's own name, but not for Login (LoginInfo) or LoginSession (SessionInfo).
    const char* root;
    std::vector<std::string> children;
    // Checked by membership alone, so these may come in any order once the fixed children are
    // complete.
    std::set<std::string> optional;  // may follow the fixed children
};

// KeepAlive and NDeviceInfo have no entry because readRequest returns before their content would
// be looked up. Any other command in kCommands needs one: readContent and readFields use at(),
// which throws for a missing key.
const std::map<std::string, Shape>& shapes() {
    static const std::map<std::string, Shape> table = {
        {"Login", {"LoginInfo", {"Name", "Password", "HostType"}, {}}},
        {"LoginSession", {"SessionInfo", {"MasterSessionID", "SessionType"}, {}}},
        {"NStartVideo", {"NStartVideo", {"ChannelNo", "StreamNo"}, {}}},
        {"NStopVideo", {"NStopVideo", {"ChannelNo", "StreamNo"}, {}}},
        {"NCameraInfo", {"NCameraInfo", {"ChannelNo"}, {}}},
        {"NCameraStatus", {"NCameraStatus", {"ChannelNo"}, {}}},
        {"NStartSearch", {"NStartSearch", {"StreamSessionID", "Channels"}, {}}},
        {"NStopSearch", {"NStopSearch", {"StreamSessionID", "Channels"}, {}}},
        {"NSearchCommand",
         {"NSearchCommand", {"StreamSessionID", "SearchCommand"}, {"Speed", "SeekTime", "SeekOption", "SkipMode"}}},
        {"NGetRecordData",
         {"NGetRecordData", {"StreamSessionID", "ChannelNo", "StartTime", "EndTime", "Resolution"}, {}}},
        {"NPTZCommand", {"NPTZCommand", {"ChannelNo", "CommandType"}, {"Speed", "Command"}}},
    };
    return table;
}

// Accepts one leading minus, but neither an empty string nor a lone "-". A caller that wants no
// negative number has to refuse the minus itself, as the ContentLength check does.
bool isDecimal(const std::string& s) {
    size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

}  // namespace

namespace pravikwire {

// The Content line is written even when the content is empty, with ContentLength 0. The length
// counts the content alone, not the "Content: " before it or the two CR LF after it.
std::string answer(int result, const std::string& command, uint32_t messageId, const std::string& content) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", messageId);
    const char* reason = result == 200 ? "OK" : "Refused";
    std::string a = "IMSP/1.0\r\n" + std::to_string(result) + " " + reason + "\r\n";
    a += "Command: " + command + "\r\n";
    a += "ContentEncoding: None\r\n";
    a += "ContentLength: " + std::to_string(content.size()) + "\r\n";
    a += std::string("MessageID: ") + id + "\r\n";
    a += "Content: " + content + "\r\n\r\n";
    return a;
}

// Overwrites the value of the first header with this name and returns the answer unchanged if
// there is none. The leading CR LF in the key ties the match to the start of a line. Nothing else
// is adjusted: a new ContentLength leaves the content as it was.
std::string withHeader(std::string answer, const std::string& name, const std::string& value) {
    const std::string key = "\r\n" + name + ": ";
    const size_t found = answer.find(key);
    if (found == std::string::npos) return answer;
    const size_t at = found + key.size();
    answer.replace(at, answer.find("\r\n", at) - at, value);
    return answer;
}

// A 32-byte header followed by the payload. The length at offset 8 leaves the header out, so a
// payload of 5 bytes gives a frame of 37 with 5 in that field. Header bytes not set here stay
// zero.
std::vector<uint8_t> streamFrame(uint8_t channel, uint8_t frameType, uint32_t time,
                                 const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(32, 0);
    std::memcpy(f.data(), "PVSI", 4);
    f[4] = channel;
    f[6] = frameType;
    wire::putLE<uint32_t>(f, 8, static_cast<uint32_t>(payload.size()));
    wire::putLE<uint32_t>(f, 12, time);
    if (!payload.empty()) {
        f.resize(32 + payload.size());
        std::memcpy(f.data() + 32, payload.data(), payload.size());
    }
    return f;
}

// Unlike the stream frame, this header is packed: the time sits at the odd offset 5, and the
// length at 14 fills the last four of the 18 bytes. It counts only the status bytes that follow.
std::vector<uint8_t> recordStatus(uint32_t time, uint8_t kind, const std::vector<uint8_t>& status) {
    std::vector<uint8_t> f(18, 0);
    std::memcpy(f.data(), "PVRS", 4);
    wire::putLE<uint32_t>(f, 5, time);
    f[13] = kind;
    wire::putLE<uint32_t>(f, 14, static_cast<uint32_t>(status.size()));
    if (!status.empty()) {
        f.resize(18 + status.size());
        std::memcpy(f.data() + 18, status.data(), status.size());
    }
    return f;
}

std::vector<uint8_t> eventFrame() {
    std::vector<uint8_t> f(16, 0);
    std::memcpy(f.data(), "PVEA", 4);
    f[4] = 1;
    return f;
}

// LinkEndChild hands each node to its parent, so the document frees them all and nothing is
// deleted here. Stream printing leaves out indentation and line breaks, which keeps the result on
// one line.
std::string xml(const std::string& root, const std::vector<std::pair<std::string, std::string>>& children) {
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    auto* r = new TiXmlElement(root.c_str());
    doc.LinkEndChild(r);
    for (const auto& [name, text] : children) {
        auto* e = new TiXmlElement(name.c_str());
        e->LinkEndChild(new TiXmlText(text.c_str()));
        r->LinkEndChild(e);
    }
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    doc.Accept(&printer);
    return printer.Str();
}

}  // namespace pravikwire

// Gives the first match. An absent element and an empty one both come back as an empty string;
// has() tells them apart.
std::string PravikPeerRequest::field(const std::string& name) const {
    for (const auto& [n, v] : fields) {
        if (n == name) return v;
    }
    return {};
}

bool PravikPeerRequest::has(const std::string& name) const {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
}

// Reads one byte at a time so that nothing beyond the CR LF is taken from the connection; the
// content that follows the headers is read separately by length. A lone CR or LF does not end the
// line and stays in it. A failed read returns false without a fault being recorded here.
bool PravikPeer::readLine(Conn& c, std::string& line) {
    line.clear();
    std::string byte;
    while (line.size() <= kMaxLine) {
        if (!server_.readExact(c, byte, 1)) return false;
        line += byte;
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
            line.resize(line.size() - 2);
            return true;
        }
    }
    fault(c, "header line too long");
    return false;
}

// Fills r step by step, so after a false result it may be partly filled. It has to start out
// fresh, because readFields appends to its fields and channels without clearing them.
bool PravikPeer::readRequest(Conn& c, PravikPeerRequest& r) {
    std::string line;
    if (!readLine(c, line)) return false;
    if (line != "IMSP/1.0") {
        fault(c, "bad start line: " + line);
        return false;
    }
    // The loop expects these names in exactly this order. Once it ends all four are in the map, so
    // the lookups below never meet a missing header.
    static const char* const kOrder[] = {"Command", "ContentEncoding", "ContentLength", "MessageID"};
    std::map<std::string, std::string> headers;
    for (const char* name : kOrder) {
        if (!readLine(c, line)) return false;
        const std::string prefix = std::string(name) + ": ";
        // The colon and the single space are part of the match, and the rest of the line is kept
        // as it stands, trailing spaces included.
        if (line.compare(0, prefix.size(), prefix) != 0) {
            fault(c, std::string("expected header ") + name + ", got: " + line);
            return false;
        }
        headers[name] = line.substr(prefix.size());
    }
    r.command = headers["Command"];
    const int id = commandId(r.command);
    if (id < 0) {
        fault(c, "unknown command " + r.command);
        return false;
    }
    char expectedId[16];
    std::snprintf(expectedId, sizeof expectedId, "0x%08X", static_cast<unsigned>(id));
    // Compared as text, not as a number: NPTZCommand must send 0x0000000D, and 0xD or 0x0000000d
    // is refused.
    if (headers["MessageID"] != expectedId) {
        fault(c, "MessageID " + headers["MessageID"] + " for " + r.command);
        return false;
    }
    r.messageId = static_cast<uint32_t>(id);
    if (headers["ContentEncoding"] != "None") {
        fault(c, "ContentEncoding " + headers["ContentEncoding"]);
        return false;
    }
    const std::string& lengthText = headers["ContentLength"];
    // The order matters: isDecimal rules out an empty text before its first character is read, and
    // the limit of six digits keeps stoul within range. 65536 passes and 65537 does not.
    if (!isDecimal(lengthText) || lengthText[0] == '-' || lengthText.size() > 6 ||
        std::stoul(lengthText) > kMaxContent) {
        fault(c, "ContentLength " + lengthText);
        return false;
    }
    const size_t length = std::stoul(lengthText);
    std::string prefix, tail;
    if (!server_.readExact(c, prefix, 9)) return false;
    if (prefix != "Content: ") {
        fault(c, "no content line");
        return false;
    }
    // The tail shows whether the length was right. If 10 bytes of content are announced as 8, the
    // tail holds the last two of them and one CR LF, and the request is refused.
    if (!server_.readExact(c, r.content, length) || !server_.readExact(c, tail, 4)) return false;
    if (tail != "\r\n\r\n") {
        fault(c, "content not followed by two CR LF (ContentLength wrong?)");
        return false;
    }
    // These two commands end here, since they carry no XML and have no shape to check against.
    if (r.command == "KeepAlive" || r.command == "NDeviceInfo") {
        if (length != 0) {
            fault(c, r.command + " with content");
            return false;
        }
        return true;
    }
    return readContent(c, r);
}

bool PravikPeer::readContent(Conn& c, PravikPeerRequest& r) {
    // The content: one line of XML in the frame every request uses.
    if (r.content.find('\n') != std::string::npos || r.content.find('\r') != std::string::npos) {
        fault(c, "content has line breaks");
        return false;
    }
    TiXmlDocument doc;
    doc.Parse(r.content.c_str());
    if (doc.Error()) {
        fault(c, "malformed XML in " + r.command);
        return false;
    }
    // The declaration has to be the very first node; if an element or a comment comes first,
    // ToDeclaration gives null.
    const TiXmlDeclaration* decl = doc.FirstChild() ? doc.FirstChild()->ToDeclaration() : nullptr;
    if (decl == nullptr || std::string(decl->Version()) != "1.0") {
        fault(c, "no XML declaration in " + r.command);
        return false;
    }
    // Only the declared name is compared. The content has already been parsed as plain char text,
    // so the utf-16 that the two camera commands must declare does not change how their bytes are
    // read.
    r.declaredEncoding = decl->Encoding();
    const bool camera = r.command == "NCameraInfo" || r.command == "NCameraStatus";
    if (r.declaredEncoding != (camera ? "utf-16" : "utf-8")) {
        fault(c, "encoding " + r.declaredEncoding + " in " + r.command);
        return false;
    }
    const TiXmlElement* root = doc.RootElement();
    const Shape& shape = shapes().at(r.command);
    // assign returns r.root itself, so the name is stored and compared in one step, and stays
    // stored for a root that is refused.
    if (root == nullptr || r.root.assign(root->Value()) != shape.root) {
        fault(c, "root of " + r.command);
        return false;
    }
    // Exactly these two attributes, in this order. Each null test stands before the use of the
    // pointer it protects, so the conditions cannot be reordered freely.
    const TiXmlAttribute* a = root->FirstAttribute();
    if (a == nullptr || std::string(a->Name()) != "xmlns:xsi" ||
        std::string(a->Value()) != "http://www.w3.org/2001/XMLSchema-instance" || a->Next() == nullptr ||
        std::string(a->Next()->Name()) != "xmlns:xsd" ||
        std::string(a->Next()->Value()) != "http://www.w3.org/2001/XMLSchema" || a->Next()->Next() != nullptr) {
        fault(c, "namespace attributes of " + r.command);
        return false;
    }
    return readFields(c, r, *root);
}

// Collects all child elements first and checks them against the shape afterwards, so the checks
// can work by position.
bool PravikPeer::readFields(Conn& c, PravikPeerRequest& r, const TiXmlElement& root) {
    const Shape& shape = shapes().at(r.command);
    for (const TiXmlElement* e = root.FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        const std::string name = e->Value();
        // GetText is null for an empty element, and also for one whose first child is another
        // element, as in a filled Channels; both are stored as empty text.
        std::string text = e->GetText() ? e->GetText() : "";
        // The numbers go to r.channels, while Channels itself is still added to the fields below,
        // because the shape counts it as a child. A list without entries passes.
        if (name == "Channels") {
            for (const TiXmlElement* ch = e->FirstChildElement(); ch != nullptr; ch = ch->NextSiblingElement()) {
                const std::string t = ch->GetText() ? ch->GetText() : "";
                if (std::string(ch->Value()) != "ChannelNo" || !isDecimal(t)) {
                    fault(c, "bad channel list");
                    return false;
                }
                r.channels.push_back(std::stoi(t));
            }
        }
        r.fields.emplace_back(name, text);
    }
    // The position decides the rule. For NPTZCommand, elements 0 and 1 must be ChannelNo and
    // CommandType; from 2 on Speed or Command is accepted, and SeekTime is refused.
    for (size_t i = 0; i < r.fields.size(); ++i) {
        const bool fixed = i < shape.children.size();
        if ((fixed && r.fields[i].first != shape.children[i]) ||
            (!fixed && shape.optional.count(r.fields[i].first) == 0)) {
            fault(c, "unexpected element " + r.fields[i].first + " in " + r.command);
            return false;
        }
    }
    // Everything present has matched its place by now, so what is missing can only be at the end
    // of the fixed children.
    if (r.fields.size() < shape.children.size()) {
        fault(c, "missing elements in " + r.command);
        return false;
    }
    // Elements the command does not carry are skipped, but one that is present and empty fails.
    // Command here is the child of NPTZCommand, not the header.
    for (const char* numeric : {"ChannelNo", "StreamNo", "Speed", "Command", "StartTime", "EndTime", "SeekTime"}) {
        if (r.has(numeric) && !isDecimal(r.field(numeric))) {
            fault(c, std::string("non-numeric ") + numeric + " in " + r.command);
            return false;
        }
    }
    return true;
}

bool PravikPeer::send(Conn& c, const std::vector<uint8_t>& bytes) {
    return send(c, std::string(bytes.begin(), bytes.end()));
}

bool PravikPeer::send(Conn& c, const std::string& bytes) {
    // Both send overloads, and through them answer(), end in this call, so splitWrites applies to
    // all they write.
    return server_.write(c, bytes.data(), bytes.size(), config_.splitWrites ? 1 : 0);
}

// With interleaveEvents an event frame goes out before every answer, so the client has to tell the
// two apart. If the event cannot be sent, the answer is not tried.
bool PravikPeer::answer(Conn& c, const PravikPeerRequest& r, int result, const std::string& content) {
    if (config_.interleaveEvents && !send(c, pravikwire::eventFrame())) return false;
    return send(c, pravikwire::answer(result, r.command, r.messageId, content));
}

}  // namespace peer
