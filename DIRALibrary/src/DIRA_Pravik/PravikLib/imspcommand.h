#pragma once

// IMSP: the text messages of the Pravik protocol. A message is a start line,
// header lines and a content line, each ended by CR LF, with an XML document
// as the content.

#include <cstdint>
#include <map>
#include <string>

#include <tinyxml.h>

#include "basekit/AutoIncreasingBuffer.h"

namespace Pravik {

// Command ids. The MessageID header carries the id, so an answer is matched to
// its request by command, not by sequence. Values beyond the name table are
// used by the command syncher for its own rendezvous ids.
enum enCommand : uint32_t {
    ImspNone = 0,
    ImspKeepAlive = 1,
    ImspLogin = 2,
    ImspDeviceInfo = 3,
    ImspLoginSession = 4,
    ImspStartVideo = 5,
    ImspStopVideo = 6,
    ImspCameraInfo = 7,
    ImspCameraStatus = 8,
    ImspStartSearch = 9,
    ImspStopSearch = 10,
    ImspSearchCommand = 11,
    ImspGetRecordData = 12,
    ImspPtzCommand = 13,
};

constexpr int kImspCommandCount = 14;

// The Command header text of an id; empty for an id outside the table.
const char* imspCommandName(uint32_t id);

// The standard decimal conversion (leading blanks, optional sign, digits; no
// digits give 0), clamped to the int range so that no text overflows.
int imspDecimal(const char* text);

struct IMSPVersion {
    int major = 1;
    int minor = 0;
};

class IMSPCommand {
public:
    IMSPCommand();
    virtual ~IMSPCommand();

    IMSPCommand(const IMSPCommand&) = delete;
    IMSPCommand& operator=(const IMSPCommand&) = delete;

    virtual void setCommand(enCommand id) { m_command = id; }
    virtual enCommand command() const { return m_command; }

    void setHeader(const char* name, const char* value);
    void setHeader(const char* name, int value);
    // Null when the header is absent.
    const char* header(const char* name) const;
    const std::map<std::string, std::string>& headers() const { return m_headers; }

    const char* commandName() const { return imspCommandName(m_command); }
    const IMSPVersion& version() const { return m_version; }

    // The content bytes (the buffer's position is their count).
    const AutoIncreasingBuffer& content() const { return m_content; }

protected:
    enCommand m_command;
    AutoIncreasingBuffer m_content;
    std::map<std::string, std::string> m_headers;
    IMSPVersion m_version;
};

// A message built by the client. A subclass stores its values and then calls
// setCommand, which builds the content and the headers; from then on the
// request is complete and is only written.
class IMSPRequest : public IMSPCommand {
public:
    IMSPRequest() = default;
    // The content may hold a password: it is wiped, not just freed.
    ~IMSPRequest() override;

    void setCommand(enCommand id) override;
    virtual void buildContent() {}
    void buildHeaders();

    // Appends the whole request text to out.
    void writeToBuffer(Buffer& out) const;

protected:
    void writeVersion(Buffer& out) const;
    void writeHeaders(Buffer& out) const;
    void writeContent(Buffer& out) const;

    // Builds the XML content: a declaration with the given encoding, the root
    // element with the two schema namespace attributes, and whatever the
    // callback adds under the root, printed without indentation or line
    // breaks into the content buffer.
    template <typename Fill>
    void buildXml(const char* rootName, const char* encoding, Fill fill) {
        TiXmlDocument doc;
        TiXmlElement* root = beginXml(doc, rootName, encoding);
        fill(root);
        finishXml(doc);
    }
    static TiXmlElement* addText(TiXmlElement* parent, const char* name, const char* text);
    static TiXmlElement* addNumber(TiXmlElement* parent, const char* name, int value);

private:
    static TiXmlElement* beginXml(TiXmlDocument& doc, const char* rootName, const char* encoding);
    void finishXml(TiXmlDocument& doc);
};

// A received answer. The response parser fills it and reuses it for every
// answer of its connection.
class IMSPResponse : public IMSPCommand {
public:
    IMSPResponse();
    ~IMSPResponse() override;

    int& resultCode() { return m_resultCode; }
    int resultCode() const { return m_resultCode; }
    TiXmlDocument& xmlDoc() { return m_doc; }
    const TiXmlDocument& xmlDoc() const { return m_doc; }

    // Appends the bytes and parses them as XML; malformed XML (or XML nested
    // too deep to read safely) sets result 999.
    void setContent(const void* data, int length);
    // The ContentLength header as a decimal number; 0 when absent.
    int contentLength() const;
    void reset();
    // After reset: the content block back to its first size; returns the
    // bytes that gives back.
    int shrinkContent();

    static constexpr int kMalformedContent = 999;

private:
    int m_resultCode;
    TiXmlDocument m_doc;
};

}  // namespace Pravik
