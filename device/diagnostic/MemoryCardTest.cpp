/*
 * Checks the files of the NAND folder against those of the same name on the card, then copies the
 * card's files to NAND, for a number of turns. Run calls Copy only in a turn whose Compare passed,
 * so a mismatch is not overwritten. Both walk one folder level through CFileFinder and move data
 * in chunks of bufferSectors * 512 bytes. second_ gets the results of the turns, first_ the
 * file-by-file log.
 */
#include "MemoryCardTest.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "DeviceFiles.h"
#include "FileFinder.h"
#include "NandPage.h"

namespace {

bool Skipped(const CFileFinder& finder) {
    return finder.IsDots() || finder.IsDirectory() || finder.GetFileName() == kSkippedFileName;
}

// Reads up to size bytes into a buffer filled with 0xFF first; false when the read fails.
bool ReadChunk(DeviceFile& file, std::vector<uint8_t>& buffer) {
    // Clears what the previous chunk left, so the bytes behind the file's end are 0xFF and not old
    // data.
    std::fill(buffer.begin(), buffer.end(), 0xFF);
    uint32_t done = 0;
    return file.Read(buffer.data(), uint32_t(buffer.size()), &done);
}

uint64_t Chunks(uint64_t length, uint64_t size) {
    // Rounds up: 1000 bytes in chunks of 512 give 1 + 1 = 2, 1024 bytes give 2, and an empty file
    // gives 0.
    return length / size + (length % size ? 1 : 0);
}

}  // namespace

void MemoryCardTest::Run(int turns, uint32_t bufferSectors) {
    second_.Clear();
    for (int t = 1; t <= turns; ++t) {
        // first_ starts afresh each turn and ends up with the last turn's files; second_ keeps all
        // turns.
        first_.Clear();
        second_.AppendLine("TestTurn:" + std::to_string(t));
        second_.AppendLine("Verify From SD to NAND TEST");
        if (!Compare(bufferSectors)) {
            second_.AppendLine("Verify From SD to NAND: FAIL");
            continue;
        }
        second_.AppendLine("Verify From SD to NAND: SUCCESS");
        second_.AppendLine("Copy From SDCard to NAND");
        second_.AppendLine(Copy(bufferSectors) ? "Copy From SD to NAND: SUCCESS"
                                               : "Copy From SD to NAND: FAIL");
    }
}

bool MemoryCardTest::Compare(uint32_t bufferSectors) {
    // Zero would lead to a division by zero in Chunks.
    if (bufferSectors == 0) return false;
    const uint32_t size = bufferSectors * 512;
    std::vector<uint8_t> nandBuffer(size), cardBuffer(size);
    CFileFinder finder;
    for (bool more = finder.FindFile(std::string(kNandFolder) + "\\*.*"); more;) {
        // The finder moves on before the body, so the continue below cannot stall the loop, and
        // the last entry is still handled though more is already false.
        more = finder.FindNextFile();
        if (Skipped(finder)) continue;
        const std::string nandPath = finder.GetFilePath();
        // The NAND folder leads: a file found just on the card goes unnoticed here, while one
        // found just on NAND ends in "SD Open Error".
        const std::string cardPath = std::string(kCardFolder) + "\\" + finder.GetFileName();
        DeviceFile nand = DeviceFile::Create(nandPath, kDeviceGenericRead, kDeviceOpenExisting);
        if (!nand.IsOpen()) {
            first_.AppendLine("NAND Open Error: " + nandPath);
            return false;
        }
        DeviceFile card = DeviceFile::Create(cardPath, kDeviceGenericRead, kDeviceOpenExisting);
        if (!card.IsOpen()) {
            first_.AppendLine("SD Open Error: " + cardPath);
            return false;
        }
        first_.AppendLine("Verify File: " + nandPath);
        uint64_t nandLength = 0, cardLength = 0;
        if (!nand.Size(&nandLength) || !card.Size(&cardLength)) {
            first_.AppendLine("Compare Error: " + nandPath);
            return false;
        }
        // Over the longer file: a copy cut short differs from its card file.
        const uint64_t chunks = Chunks(std::max(nandLength, cardLength), size);
        for (uint64_t c = 0; c < chunks; ++c) {
            if (!ReadChunk(nand, nandBuffer)) {
                first_.AppendLine("NAND Read Error: " + nandPath);
                return false;
            }
            if (!ReadChunk(card, cardBuffer)) {
                first_.AppendLine("SD Read Error: " + cardPath);
                return false;
            }
            // Whole buffers are compared, fill included, so a 1000-byte card file matches its
            // 1024-byte copy when the copy's last 24 bytes are 0xFF.
            if (nandBuffer != cardBuffer) {
                first_.AppendLine("Compare Error: " + nandPath);
                return false;
            }
        }
    }
    // Also reached when the NAND folder has no file to compare, so a first copy can go ahead.
    return true;
}

bool MemoryCardTest::Copy(uint32_t bufferSectors) {
    if (bufferSectors == 0) return false;
    const uint32_t size = bufferSectors * 512;
    std::vector<uint8_t> buffer(size);
    CFileFinder finder;
    for (bool more = finder.FindFile(std::string(kCardFolder) + "\\*.*"); more;) {
        more = finder.FindNextFile();
        if (Skipped(finder)) continue;
        const std::string cardPath = finder.GetFilePath();
        const std::string nandPath = std::string(kNandFolder) + "\\" + finder.GetFileName();
        // Opened before the NAND file is created, so a card file that cannot be opened does not
        // empty its earlier copy.
        DeviceFile card = DeviceFile::Create(cardPath, kDeviceGenericRead, kDeviceOpenExisting);
        if (!card.IsOpen()) {
            first_.AppendLine("SD Open Error: " + cardPath);
            return false;
        }
        // Truncated: a longer earlier copy would leave its tail behind.
        DeviceFile nand = DeviceFile::Create(nandPath, kDeviceGenericWrite, kDeviceCreateAlways,
                                             kDeviceFlagWriteThrough | kDeviceFlagNoBuffering);
        first_.AppendLine("Write File: " + nandPath);
        uint64_t cardLength = 0;
        if (!nand.IsOpen() || !card.Size(&cardLength)) {
            first_.AppendLine("Write NAND Error: " + nandPath);
            return false;
        }
        const uint64_t chunks = Chunks(cardLength, size);
        for (uint64_t c = 0; c < chunks; ++c) {
            if (!ReadChunk(card, buffer)) {
                first_.AppendLine("SD Read Error: " + cardPath);
                return false;
            }
            uint32_t done = 0;
            // The last chunk goes out at full size, as unbuffered writes need whole sectors: with
            // one sector, a 1000-byte file becomes 1024 bytes on NAND. A short write counts as a
            // failure.
            if (!nand.Write(buffer.data(), size, &done) || done != size) {
                first_.AppendLine("Write NAND Error: " + nandPath);
                return false;
            }
        }
    }
    return true;
}
