#include "DIRALibrary/src/DIRA_Pravik/PravikLib/imspcommand.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string.h>

#include "basekit/FormatableBuffer.h"

namespace Pravik {

namespace {

const char* const kCommandNames[kImspCommandCount] = {
    "",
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
    "NPTZCommand",
};

constexpr int kInitialContentSize = 1024;
// The XML reader descends one call per element level; answers nest a few
// levels, so anything deeper than this is refused before it can exhaust the
// reading thread's stack.
constexpr int kMaxXmlDepth = 256;

// An upper bound of the element nesting of the text: a start tag opens a
// level, an end tag or a start tag's "/>" closes one (quoted attribute
// values are skipped, so their characters close nothing).
bool nestsTooDeep(const char* text, int length) {
    int depth = 0;
    bool inStartTag = false;
    char quote = 0;
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        const char next = i + 1 < length ? text[i + 1] : '\0';
        if (inStartTag) {
            if (quote != 0) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '/' && next == '>') {
                --depth;
                inStartTag = false;
                ++i;
            } else if (c == '>') {
                inStartTag = false;
            }
        } else if (c == '<' && next == '/') {
            --depth;
        } else if (c == '<' && next != '?' && next != '!' && next != '\0') {
            if (++depth > kMaxXmlDepth) {
                return true;
            }
            inStartTag = true;
        }
    }
    return false;
}

void putText(Buffer& out, const char* text, int length) {
    if (length > 0) {
        out.put(text, length);
    }
}

void putText(Buffer& out, const char* text) { putText(out, text, static_cast<int>(std::strlen(text))); }

}  // namespace

const char* imspCommandName(uint32_t id) { return id < kImspCommandCount ? kCommandNames[id] : ""; }

int imspDecimal(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    while (std::isdigit(*p)) {
        if (value <= static_cast<long long>(INT_MAX) + 1) {
            value = value * 10 + (*p - '0');
        }
        ++p;
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// ---- IMSPCommand ----

IMSPCommand::IMSPCommand() : m_command(ImspNone), m_content(kInitialContentSize) {}

IMSPCommand::~IMSPCommand() = default;

void IMSPCommand::setHeader(const char* name, const char* value) { m_headers[name] = value ? value : ""; }

void IMSPCommand::setHeader(const char* name, int value) {
    FormatableBuffer<32> text("%d", value);
    setHeader(name, text.toString());
}

const char* IMSPCommand::header(const char* name) const {
    auto it = m_headers.find(name);
    return it == m_headers.end() ? nullptr : it->second.c_str();
}

// ---- IMSPRequest ----

IMSPRequest::~IMSPRequest() { m_content.reset(); }

void IMSPRequest::setCommand(enCommand id) {
    IMSPCommand::setCommand(id);
    buildContent();
    buildHeaders();
}

void IMSPRequest::buildHeaders() {
    FormatableBuffer<32> messageId("0x%08X", static_cast<unsigned>(m_command));
    setHeader("MessageID", messageId.toString());
    setHeader("Command", commandName());
    setHeader("ContentEncoding", "None");
    setHeader("ContentLength", m_content.position());
}

void IMSPRequest::writeToBuffer(Buffer& out) const {
    writeVersion(out);
    writeHeaders(out);
    writeContent(out);
}

void IMSPRequest::writeVersion(Buffer& out) const {
    FormatableBuffer<256> line("IMSP/%d.%d\r\n", m_version.major, m_version.minor);
    putText(out, line.toString(), line.length());
}

void IMSPRequest::writeHeaders(Buffer& out) const {
    for (const auto& [name, value] : m_headers) {
        putText(out, name.c_str(), static_cast<int>(name.size()));
        putText(out, ": ");
        putText(out, value.c_str(), static_cast<int>(value.size()));
        putText(out, "\r\n");
    }
}

void IMSPRequest::writeContent(Buffer& out) const {
    putText(out, "Content: ");
    putText(out, reinterpret_cast<const char*>(m_content.bufferAt(0)), m_content.position());
    putText(out, "\r\n\r\n");
}

TiXmlElement* IMSPRequest::beginXml(TiXmlDocument& doc, const char* rootName, const char* encoding) {
    doc.LinkEndChild(new TiXmlDeclaration("1.0", encoding, ""));
    auto* root = new TiXmlElement(rootName);
    root->SetAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    root->SetAttribute("xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
    doc.LinkEndChild(root);
    return root;
}

TiXmlElement* IMSPRequest::addText(TiXmlElement* parent, const char* name, const char* text) {
    auto* element = new TiXmlElement(name);
    element->LinkEndChild(new TiXmlText(text ? text : ""));
    parent->LinkEndChild(element);
    return element;
}

TiXmlElement* IMSPRequest::addNumber(TiXmlElement* parent, const char* name, int value) {
    FormatableBuffer<32> text("%d", value);
    return addText(parent, name, text.toString());
}

void IMSPRequest::finishXml(TiXmlDocument& doc) {
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    doc.Accept(&printer);
    const std::string& printed = printer.Str();
    putText(m_content, printed.data(), static_cast<int>(printed.size()));
    // The printed text may hold a password; the printer is ours to wipe.
    explicit_bzero(const_cast<char*>(printed.data()), printed.size());
}

// ---- IMSPResponse ----

IMSPResponse::IMSPResponse() : m_resultCode(0) {}

IMSPResponse::~IMSPResponse() = default;

void IMSPResponse::setContent(const void* data, int length) {
    if (length < 1) {
        return;
    }
    m_content.put(data, length);
    // The terminator is not part of the content count. TinyXML steps over a
    // whole UTF-8 sequence (up to 4 bytes) at once, so a lead byte at the end
    // of the content would carry it past a single zero into the heap: the
    // content is followed by more zeros than the longest step.
    static constexpr char kZeros[8] = {};
    m_content.put(m_content.position(), kZeros, sizeof kZeros);
    const char* text = reinterpret_cast<const char*>(m_content.bufferAt(0));
    if (nestsTooDeep(text, m_content.position())) {
        m_resultCode = kMalformedContent;
        return;
    }
    m_doc.Parse(text);
    if (m_doc.Error()) {
        m_resultCode = kMalformedContent;
    }
}

int IMSPResponse::contentLength() const { return imspDecimal(header("ContentLength")); }

void IMSPResponse::reset() {
    m_headers.clear();
    const int used = m_content.position();
    if (used > 0) {
        // Only the used bytes can differ from zero.
        m_content.fill(0, 0, used < m_content.capacity() ? used + 1 : used);
    }
    m_content.seek(0);
    m_command = ImspNone;
    m_resultCode = 0;
    m_doc.Clear();
    m_doc.ClearError();
}

int IMSPResponse::shrinkContent() {
    const int extra = m_content.capacity() - kInitialContentSize;
    if (extra <= 0) {
        return 0;
    }
    m_content.reset();
    m_content.reallocate(kInitialContentSize);
    return extra;
}

}  // namespace Pravik
