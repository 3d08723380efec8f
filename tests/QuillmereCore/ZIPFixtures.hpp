#pragma once

// Writes ZIP archives and EPUBs in memory, with zlib, in the shapes the readers must handle (and a few
// they must refuse), for tests, fuzz seeds and benchmarks. Header-only; needs zlib.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zlib.h>

namespace quillmere::fixtures {

// Raw DEFLATE (no zlib or gzip wrapper) of bytes.
inline std::string deflated(std::string_view bytes, int level = Z_DEFAULT_COMPRESSION) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&stream, uLong(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

struct ZIPEntrySpec {
    std::string name{};
    std::string content{};
    std::uint16_t method = 8; // 0 stored, 8 DEFLATE; any other is written stored under that number
    std::optional<std::uint32_t> declaredSize{};         // uncompressed size in the central header
    std::optional<std::uint32_t> declaredCompressedSize{}; // in the central header
    std::optional<std::string> payload{}; // the entry's data as written, in place of content's
    std::string localExtra{};
    std::string centralExtra{};
    bool dataDescriptor = false; // sizes and CRC after the data, zeros in the local header
};

struct ZIPWriter {
    std::vector<ZIPEntrySpec> entries;
    std::string comment;
    std::optional<std::uint16_t> entryCount; // in the end record; the real count when unset
    // Where each central header and the end record start in the last built archive.
    mutable std::vector<std::size_t> centralOffsets;
    mutable std::size_t endOffset = 0;

    ZIPWriter& add(std::string name, std::string content, std::uint16_t method = 8) {
        entries.push_back({std::move(name), std::move(content), method});
        return *this;
    }

    static void put16(std::string& out, std::uint32_t v) {
        out.push_back(char(v & 0xFF));
        out.push_back(char(v >> 8 & 0xFF));
    }
    static void put32(std::string& out, std::uint32_t v) {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    }

    std::string build() const {
        std::string out;
        std::string directory;
        centralOffsets.clear();
        std::vector<std::pair<std::size_t, std::string>> written;
        // Large payloads are copied once, into a buffer reserved up front.
        std::vector<std::string> compressed(entries.size());
        std::size_t total = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].payload && entries[i].method == 8) compressed[i] = deflated(entries[i].content);
            total += 128 + 2 * entries[i].name.size() + (entries[i].payload  ? entries[i].payload->size()
                                                         : entries[i].method == 8 ? compressed[i].size()
                                                                                  : entries[i].content.size());
        }
        out.reserve(total + comment.size() + 22);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            const std::string& data = e.payload ? *e.payload : e.method == 8 ? compressed[i] : e.content;
            auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), uInt(e.content.size())));
            std::uint32_t compressed = e.declaredCompressedSize.value_or(std::uint32_t(data.size()));
            std::uint32_t size = e.declaredSize.value_or(std::uint32_t(e.content.size()));
            std::size_t local = out.size();
            put32(out, 0x04034b50);
            put16(out, 20);
            put16(out, e.dataDescriptor ? 0x0808 : 0x0800); // UTF-8 names
            put16(out, e.method);
            put32(out, 0); // time and date
            put32(out, e.dataDescriptor ? 0 : crc);
            put32(out, e.dataDescriptor ? 0 : compressed);
            put32(out, e.dataDescriptor ? 0 : size);
            put16(out, std::uint32_t(e.name.size()));
            put16(out, std::uint32_t(e.localExtra.size()));
            out += e.name;
            out += e.localExtra;
            out += data;
            if (e.dataDescriptor) {
                put32(out, 0x08074b50);
                put32(out, crc);
                put32(out, compressed);
                put32(out, size);
            }
            std::string header;
            put32(header, 0x02014b50);
            put16(header, 20);
            put16(header, 20);
            put16(header, e.dataDescriptor ? 0x0808 : 0x0800);
            put16(header, e.method);
            put32(header, 0);
            put32(header, crc);
            put32(header, compressed);
            put32(header, size);
            put16(header, std::uint32_t(e.name.size()));
            put16(header, std::uint32_t(e.centralExtra.size()));
            put16(header, 0); // comment
            put16(header, 0); // disk
            put16(header, 0); // internal attributes
            put32(header, 0); // external attributes
            put32(header, std::uint32_t(local));
            header += e.name;
            header += e.centralExtra;
            written.emplace_back(directory.size(), std::move(header));
            directory += written.back().second;
        }
        std::size_t directoryOffset = out.size();
        for (const auto& [offset, header] : written) centralOffsets.push_back(directoryOffset + offset);
        out += directory;
        endOffset = out.size();
        auto count = entryCount.value_or(std::uint16_t(entries.size()));
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        put16(out, count);
        put16(out, count);
        put32(out, std::uint32_t(directory.size()));
        put32(out, std::uint32_t(directoryOffset));
        put16(out, std::uint32_t(comment.size()));
        out += comment;
        return out;
    }
};

// One chapter of a generated EPUB: its manifest href, the archive entry it is stored in, and its XHTML.
struct EPUBChapter {
    std::string href;
    std::string path;
    std::string xhtml;
};

inline std::string containerXML(std::string_view packagePath) {
    return "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
           "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n<rootfiles>\n<rootfile full-path=\"" +
           std::string(packagePath) + "\" media-type=\"application/oebps-package+xml\"/>\n</rootfiles>\n</container>\n";
}

inline std::string packageXML(const std::vector<EPUBChapter>& chapters, std::string_view title,
                              std::string_view author) {
    std::string manifest;
    std::string spine;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        std::string id = "c";
        id += std::to_string(i + 1);
        manifest.append("<item id=\"").append(id).append("\" href=\"").append(chapters[i].href);
        manifest.append("\" media-type=\"application/xhtml+xml\"/>\n");
        spine.append("<itemref idref=\"").append(id).append("\"/>\n");
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
                      "version=\"3.0\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<dc:title>";
    out.append(title).append("</dc:title>\n<dc:creator>").append(author);
    out.append("</dc:creator>\n</metadata>\n<manifest>\n").append(manifest);
    out.append("</manifest>\n<spine>\n").append(spine).append("</spine>\n</package>\n");
    return out;
}

// An EPUB: the media type, the container, the package at packagePath and the chapters in spine order.
inline ZIPWriter epubWriter(std::string_view packagePath, const std::vector<EPUBChapter>& chapters,
                            std::string_view title = "A Book", std::string_view author = "Some Writer") {
    ZIPWriter zip;
    zip.add("mimetype", "application/epub+zip", 0);
    zip.add("META-INF/container.xml", containerXML(packagePath));
    zip.add(std::string(packagePath), packageXML(chapters, title, author));
    for (const auto& chapter : chapters) zip.add(chapter.path, chapter.xhtml);
    return zip;
}

inline std::string epub(std::string_view packagePath, const std::vector<EPUBChapter>& chapters,
                        std::string_view title = "A Book", std::string_view author = "Some Writer") {
    return epubWriter(packagePath, chapters, title, author).build();
}

// An XHTML chapter holding the paragraphs.
inline std::string xhtml(const std::vector<std::string>& paragraphs, std::string_view heading = "") {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                      "<head></head>\n<body>\n";
    if (!heading.empty()) out += "<h2>" + std::string(heading) + "</h2>\n";
    for (const auto& p : paragraphs) out += "<p>" + p + "</p>\n";
    return out + "</body>\n</html>\n";
}

} // namespace quillmere::fixtures
