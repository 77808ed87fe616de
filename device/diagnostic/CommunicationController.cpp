#include "CommunicationController.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "DeviceDebug.h"
#include "InputFile.h"
#include "NvOsSerialPort.h"
#include "NvOsSystemServices.h"
#include "NvSerialPort.h"
#include "TextFormat.h"
#include "SpiDriver.h"

// ---- RingBuffer ----------------------------------------------------------------

uint32_t RingBuffer::Used() const {
    return (write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire) +
            kSize) %
           kSize;
}

bool RingBuffer::Push(uint8_t byte) {
    const uint32_t w = write_.load(std::memory_order_relaxed);
    if ((w - read_.load(std::memory_order_acquire) + kSize) % kSize == kSize - 1) return false;
    bytes_[w] = byte;
    write_.store((w + 1) % kSize, std::memory_order_release);
    return true;
}

bool RingBuffer::Pop(uint8_t* byte) {
    const uint32_t r = read_.load(std::memory_order_relaxed);
    if (write_.load(std::memory_order_acquire) == r) return false;
    *byte = bytes_[r];
    read_.store((r + 1) % kSize, std::memory_order_release);
    return true;
}

void RingBuffer::Clear() {
    bytes_.fill(0);
    write_.store(0);
    read_.store(0);
}

// ---- CSerialPort ---------------------------------------------------------------

namespace {
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
}

CSerialPort::CSerialPort(UiBridge& bridge, std::function<void()> onReceive,
                         std::function<void(const std::string&)> showMessage)
    : bridge_(bridge),
      onReceive_(std::move(onReceive)),
      showMessage_(std::move(showMessage)),
      noticeQueued_(std::make_shared<std::atomic<bool>>(false)),
      open_(std::make_shared<bool>(false)),
      boxOpen_(std::make_shared<std::atomic<bool>>(false)) {}

CSerialPort::~CSerialPort() {
    Close();
}

bool CSerialPort::Open(const std::string& name, uint32_t rate) {
    Close();
    port_ = std::make_unique<SNvSerialPort>();
    std::snprintf(port_->name, sizeof port_->name, "%s", name.c_str());
    port_->baudRate = rate;
    port_->dataBits = 8;
    port_->parity = ENvParityNone;
    port_->stopBits = ENvStopBitsOne;
    port_->inputBuffer = input_.data();
    port_->inputCapacity = kReadChunk;
    if (rate == 0 || NvOsSerialOpen(port_.get()) != ENvOk) {
        port_.reset();
        showMessage_(name);
        return false;
    }
    NvOsSerialPurge(port_.get());
    ring_.Clear();
    connected_ = true;
    open_ = std::make_shared<bool>(true);
    noticeQueued_ = std::make_shared<std::atomic<bool>>(false);
    try {
        thread_ = std::thread(&CSerialPort::WatchComm, this);
    } catch (const std::system_error&) {
        showMessage_("Fali Thread Create");
    }
    return true;
}

void CSerialPort::Close() {
    if (!port_) return;
    connected_ = false;
    // The UI thread's flag: a notice already queued finds it false.
    *open_ = false;
    NvOsSerialCancelWait(port_.get());
    if (thread_.joinable()) thread_.join();
    NvOsSerialPurge(port_.get());
    NvOsSerialClose(port_.get());
    port_.reset();
}

uint32_t CSerialPort::Write(const void* data, uint32_t length) {
    if (!connected_ || !port_) return 0;
    if (NvOsSerialWrite(port_.get(), data, length) != ENvOk) {
        DeviceDebugOutput("error\r\n");
        return 0;
    }
    return length;
}

void CSerialPort::WatchComm() {
    SNvSerialPort* port = port_.get();
    bool failed = false;
    while (connected_ && !failed) {
        NvOsSerialSetReadTimeout(port, kWaitForever);
        if (NvOsSerialRead(port) != ENvOk) break;  // the device went away
        uint32_t n = port->lastReadLength;
        if (n == 0) continue;
        while (n > 0) {
            if (n >= ring_.Free()) {
                // The box is not waited for: the receive path never blocks
                // on a full ring.
                if (!boxOpen_->exchange(true))
                    bridge_.PostTask([box = boxOpen_, show = showMessage_] {
                        show("buff full");
                        *box = false;
                    });
            } else {
                for (uint32_t i = 0; i < n; ++i) ring_.Push(input_[i]);
            }
            NvOsSerialSetReadTimeout(port, 0);
            if (NvOsSerialRead(port) != ENvOk) {
                failed = true;
                break;
            }
            n = port->lastReadLength;
        }
        // One notice at a time; bytes that come meanwhile wait in the ring
        // for it. Posted, never waited for.
        if (!noticeQueued_->exchange(true)) {
            bridge_.PostTask([open = open_, queued = noticeQueued_, notify = onReceive_] {
                if (!*open) return;
                *queued = false;
                notify();
            });
        }
        std::this_thread::yield();
    }
}

// ---- SpiTest -------------------------------------------------------------------

namespace {

// The source to read, or the save file emptied to write; a FIFO in either
// place is never waited on.
std::FILE* OpenDeviceFile(const char* devicePath, bool save) {
    char path[kNvOsMaxPath * 4];
    if (NvOsDevicePathMap(devicePath, path, sizeof path) != ENvOk) return nullptr;
    std::string why;
    if (save) return toolfiles::OpenInPlaceOutput(path, false, &why);
    return toolfiles::OpenInputStream(path, &why, false);
}

}  // namespace

SpiTest::SpiTest(uint32_t controller) : controller_(controller) {}

SpiTest::~SpiTest() {
    Close();
}

void SpiTest::Open() {
    if (handle_) {
        // The controller is not shared: a second open would only leak it.
        DeviceDebugPrintf("hSPI%u is already open\r\n", controller_);
        return;
    }
    const std::string device = "SPI" + std::to_string(controller_) + ":";
    if (NvOsDeviceOpen(device.c_str(), &handle_) != ENvOk) {
        handle_ = 0;
        DeviceDebugPrintf("hSPI%u is INVALID_HANDLE_VALUE\r\n", controller_);
        return;
    }
    const uint32_t loopback = 1;
    if (NvOsDeviceIoControl(handle_, IOCTL_SPI_LOOPBACK, &loopback, sizeof loopback, nullptr, 0,
                            nullptr) != ENvOk)
        DeviceDebugPrintf("hSPI%u IOCTL_SPI_LOOPBACK failed\r\n", controller_);
    const uint32_t setup[5] = {0, 1, 0, 0, 4};
    if (NvOsDeviceIoControl(handle_, IOCTL_SPI_SETUP, setup, sizeof setup, nullptr, 0, nullptr) !=
        ENvOk)
        DeviceDebugPrintf("hSPI%u IOCTL_SPI_SETUP failed\r\n", controller_);
}

void SpiTest::Close() {
    if (handle_) NvOsDeviceClose(&handle_);
    handle_ = 0;
}

void SpiTest::Test() {
    const std::string device = "SPI" + std::to_string(controller_) + ":";
    const std::string save = "\\NAND\\spi_save" + std::to_string(controller_) + ".txt";
    std::unique_ptr<uint8_t[]> dump(new (std::nothrow) uint8_t[kDumpLimit]);
    std::FILE* source = OpenDeviceFile(kSpiSource, false);
    std::FILE* target = OpenDeviceFile(save.c_str(), true);
    if (!handle_ || !source || !target || !dump) {
        DeviceDebugPrintf("hSPI is INVALID_HANDLE_VALUE  hSPI[%d], hFile[%d], hDumpFile[%d]\r\n",
                          int(handle_), source ? fileno(source) : -1, target ? fileno(target) : -1);
        DeviceDebugPrintf("hSPI is INVALID_HANDLE_VALUE  hSPI[%s], hFile[%s], hDumpFile[%s]\r\n",
                          device.c_str(), kSpiSource, save.c_str());
    } else {
        DeviceDebugPrintf("SPI test start [%d]\r\n", 0);
        const uint32_t start = NvOsTickCount();
        uint8_t block[kBlock];
        size_t held = 0;
        bool tooBig = false;
        for (;;) {
            const size_t n = std::fread(block, 1, sizeof block, source);
            if (n == 0) break;
            // In loopback the controller clocks the block out and reads it back in place.
            uint32_t done = 0;
            NvOsDeviceRead(handle_, block, uint32_t(n), &done);
            if (held + done >= kDumpLimit) {
                DeviceDebugPrintf("Test file is so big !!  Cannot dump !!! [%d]\r\n", 0);
                tooBig = true;
                break;
            }
            std::memcpy(dump.get() + held, block, done);
            held += done;
        }
        const uint32_t end = NvOsTickCount();
        DeviceDebugPrintf("start[%u] end [%u], elapsed-tick[%u]\r\n", start, end, end - start);
        if (held > 0 && !tooBig) {
            DeviceDebugPrintf("start write ------------------> [%d] \r\n", 0);
            for (size_t at = 0; at < held; at += kBlock) {
                const size_t piece = std::min<size_t>(kBlock, held - at);
                if (std::fwrite(dump.get() + at, 1, piece, target) != piece) {
                    DeviceDebugPrintf("WriteFile error !!! [%d]\r\n", 0);
                    break;
                }
            }
        }
    }
    if (source) std::fclose(source);
    if (target && std::fclose(target) != 0) DeviceDebugPrintf("WriteFile error !!! [%d]\r\n", 0);
    DeviceDebugPrintf("exit spi_test ~ [%d]\r\n", 0);
}

// ---- CommunicationController ------------------------------------------------

CommunicationController::CommunicationController(CommunicationView& view, UiBridge& bridge,
                                                 std::function<void(const std::string&)> out)
    : view_(view),
      bridge_(bridge),
      out_(std::move(out)),
      port_(
          bridge, [this] { OnReceive(); }, [this](const std::string& t) { view_.ShowMessage(t); }) {
}

CommunicationController::~CommunicationController() {
    StopSpeedTest();
    alive_.reset();
    port_.Close();
}

void CommunicationController::ShowSpeedStatus(const std::string& text) {
    bridge_.PostTask([alive = std::weak_ptr<int>(alive_), this, text] {
        if (alive.lock()) view_.SetStatus(text);
    });
}

std::string CommunicationController::PortName(int index) {
    return index >= 0 && index <= 2 ? "COM" + std::to_string(index + 1) + ":" : std::string();
}

uint32_t CommunicationController::Rate(int index) {
    static const uint32_t rates[] = {115200, 57600, 38400, 19200, 14400, 9600};
    return index >= 0 && index < 6 ? rates[index] : 0;
}

std::string CommunicationController::TestLine(uint32_t n) {
    std::string line(32, char('1' + n % 3));
    line += "\r\n";
    line += '\0';
    return line;
}

const std::string& CommunicationController::SpeedPattern() {
    static const std::string pattern = [] {
        const std::string letters =
            "abcdefghijklmnopqrstuvwxyabcdefghijklmnopqrstuvwxyyxwvutsrqponmlkjihgfedcba"
            "yxwvutsrqponmlkjihgfedc";
        std::string p;
        for (int line = 0; line < 10; ++line) {
            std::string text = line % 2 == 0 ? letters : std::string(98, char('0' + line / 2));
            if (line == 0) text[31] = '=';
            p += text + "\r\n";
        }
        p += '\0';
        return p;
    }();
    return pattern;
}

bool CommunicationController::OpenPort(int portIndex, int rateIndex) {
    StopSpeedTest();
    portName_ = PortName(portIndex);
    if (portName_.empty()) return false;
    const bool opened = port_.Open(portName_, Rate(rateIndex));
    view_.SetStatus(portName_ + (opened ? " Port Open" : " Port FAIL\r\n"));
    return opened;
}

void CommunicationController::ClosePort() {
    StopSpeedTest();
    port_.Close();
    view_.SetStatus(portName_ + " Port Close");
    out_("####################\r");
}

void CommunicationController::OnReceive() {
    const uint32_t n = port_.Ring().Used();
    total_ += n;
    std::string text;
    uint8_t byte = 0;
    // A zero byte (the test lines end in one) has no character to show.
    for (uint32_t i = 0; i < n && port_.Ring().Pop(&byte); ++i)
        if (byte != 0) text += char(byte);
    view_.SetStatus(std::to_string(total_) + " byte Receive");
    view_.InsertReceived(text);
}

void CommunicationController::SendTestData() {
    view_.SetStatus("");
    const std::string line = TestLine(nextLine_);
    out_(line.c_str());
    port_.Write(line.data(), kLineBytes);
    nextLine_ = (nextLine_ + 1) % 3;
}

void CommunicationController::SpeedTest() {
    if (speedRunning_) {
        StopSpeedTest();
        return;
    }
    StopSpeedTest();  // the thread of the last test, ended by itself
    speedStop_ = false;
    if (!port_.Connected()) {
        // Nothing to write: the result line at once.
        RunSpeedTest();
        return;
    }
    view_.SetStatus("Speed Test running on " + portName_ + " ...");
    speedRunning_ = true;
    try {
        speed_ = std::thread(&CommunicationController::RunSpeedTest, this);
    } catch (const std::system_error&) {
        speedRunning_ = false;
        view_.ShowMessage("Fali Thread Create");
    }
}

void CommunicationController::StopSpeedTest() {
    speedStop_ = true;
    if (speed_.joinable()) speed_.join();
    speedRunning_ = false;
}

void CommunicationController::RunSpeedTest() {
    const std::string& pattern = SpeedPattern();
    const uint32_t start = NvOsTickCount();
    uint32_t total = 0;
    bool failed = !port_.Connected();
    for (uint32_t i = 0; i < kSpeedWrites && !speedStop_ && !failed; ++i) {
        const uint32_t written = port_.Write(pattern.data() + total % 500, kSpeedChunk);
        // A peer that took nothing within the write's bound takes nothing
        // more soon: 10,000 such writes would run for hours.
        if (written == 0) failed = true;
        total += written;
    }
    const uint32_t elapsed = NvOsTickElapsed(start);
    // No whole millisecond elapsed: there is no rate to report.
    const uint64_t bps = elapsed ? uint64_t(total) * 8 * 1000 / elapsed : 0;
    const unsigned long long all = uint64_t(kSpeedWrites) * kSpeedChunk;
    std::string status;
    if (!port_.Connected() && total == 0 && !speedStop_) {
        DeviceDebugPrintf("[%d]write end[%u/%u] failed: no port is open\r\n", 0, elapsed, total);
        status = "Speed Test FAIL: no port is open";
    } else if (failed) {
        // A rate of what a peer would not take is no rate.
        DeviceDebugPrintf("[%d]write end[%u/%u] failed: the port took nothing more\r\n", 0, elapsed,
                          total);
        status = nvtext::Sprintf(
            "Speed Test FAIL: the port took nothing more after %u of %llu bytes", total, all);
    } else {
        DeviceDebugPrintf("[%d]write end[%u/%u](%llu)bps..............\r\n", 0, elapsed, total,
                          static_cast<unsigned long long>(bps));
        status = speedStop_
                     ? nvtext::Sprintf("Speed Test stopped after %u of %llu bytes", total, all)
                     : nvtext::Sprintf("Speed Test: %u bytes in %u ms, %llu bps", total, elapsed,
                                       static_cast<unsigned long long>(bps));
    }
    ShowSpeedStatus(status);
    speedRunning_ = false;
}
