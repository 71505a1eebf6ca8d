// libFuzzer target: any bytes read as a property list, differentially. The program's own
// readers take the shapes it writes and leave the rest to the parsing library; what they
// take must read as the library reads it, and so must whatever the program reads, with no
// value cut short at a NUL. What the program writes of any value it read must read back as
// that value, by the library and by the program. And no input may stop the reading (a
// sanitizer report, a crash or an abort fails the run).
#include "platform/PropertyList.h"
#include "platform/PropertyListReaders.h"
#include "support/LibraryPlist.h"

#include <QVariant>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using testsupport::libraryRead;
using testsupport::sameValue;

[[noreturn]] void disagree(const char* what) {
    std::fprintf(stderr, "property lists: %s\n", what);
    std::abort();
}

// The writer's text of `value`, read back the same by the library and by the program.
void writtenReadsBack(const QVariant& value) {
    const QByteArray xml = PropertyList::toXml(value);
    if (xml.isEmpty()) return;  // beyond what the writer writes (too deep, too many values)
    const std::optional<QVariant> library = libraryRead(xml);
    if (!library || !sameValue(*library, value)) disagree("the library reads the written XML otherwise");
    const std::optional<QVariant> program = PropertyList::parse(xml);
    if (!program || !sameValue(*program, value)) disagree("the program reads the written XML otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const bool binary = bytes.startsWith("bplist00");
    const PropertyListReaders::Result direct =
        binary ? PropertyListReaders::readFlatBinaryDictionary(bytes) : PropertyListReaders::readXml(bytes);
    if (direct.outcome == PropertyListReaders::Outcome::read) {
        const std::optional<QVariant> library = libraryRead(bytes);
        if (!library) disagree("read directly what the library refuses");
        if (!sameValue(*library, direct.value)) disagree("read directly otherwise than the library");
    }
    // Whichever way the program read it, the library reads the same, and nothing cut short:
    // the library's reading refuses a value it would cut at a NUL.
    const std::optional<QVariant> parsed = PropertyList::parse(bytes);
    if (parsed) {
        const std::optional<QVariant> library = libraryRead(bytes);
        if (!library) disagree("read what the library refuses or would cut short");
        if (!sameValue(*library, *parsed)) disagree("read otherwise than the library");
        writtenReadsBack(*parsed);
    }
    return 0;
}
