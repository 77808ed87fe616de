// Helpers of the viewer's window tests: a device root with the viewer's
// registry, a fake engine on a pseudo-terminal, and what the views show.
#pragma once

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "DeviceRegistry.h"
#include "NmeaState.h"
#include "RecordingCanvas.h"
#include "ViewPaint.h"
#include "ViewerApp.h"
#include "support/DeviceTestSupport.h"
#include "support/NvPtyPair.h"
#include "support/ViewerTestSupport.h"

// The registry and folders the viewer's dialogs use: "Index" (the GPS
// port; -1 leaves it out), the NAND profile's folder, \NAND\GPS.
inline void PrepareViewerDevice(const std::filesystem::path& root, int64_t index) {
    auto gps = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Drivers\\BuiltIn\\GPS");
    ASSERT_TRUE(gps);
    if (index >= 0) {
        ASSERT_TRUE(gps->SetDword("Index", static_cast<uint32_t>(index)));
    }
    auto nand = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine,
                                          "System\\StorageManager\\Profiles\\Nand");
    ASSERT_TRUE(nand && nand->SetString("Folder", "NAND"));
    std::filesystem::create_directories(root / "NAND" / "GPS");
    std::filesystem::create_directories(root / "dev");
}

// The blue 2 x 2 satellite markers the sky view's paint code draws now.
inline int BlueSatellites(const NmeaState& nmea, int width = 192, int height = 244) {
    nvui::RecordingCanvas canvas;
    SkyViewPaint(nmea, canvas, {0, 0, width, height});
    int n = 0;
    for (const auto& op : canvas.ops())
        if (op.kind == nvui::CanvasOp::Kind::Fill && op.rect.Width() == 2 &&
            op.rect.Height() == 2 && op.color == viewcolor::kBlue)
            ++n;
    return n;
}

// Pure blue 2 x 2 squares with no blue pixel right or below them, as the sky
// view's markers of used satellites look in a picture.
inline int BlueSquaresIn(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    auto blue = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
               image.pixel(x, y) == qRgb(0, 0, 255);
    };
    int n = 0;
    for (int y = 0; y + 1 < image.height(); ++y)
        for (int x = 0; x + 1 < image.width(); ++x)
            if (blue(x, y) && blue(x + 1, y) && blue(x, y + 1) && blue(x + 1, y + 1) &&
                !blue(x - 1, y) && !blue(x, y - 1) && !blue(x + 2, y) && !blue(x, y + 2) &&
                !blue(x + 2, y + 1) && !blue(x + 1, y + 2))
                ++n;
    return n;
}

// Plays the engine on a pseudo-terminal linked as the device's COMn: answers
// each start command as the engine does and, while epochs are on, writes a
// fixed epoch every 100 ms. What the viewer wrote is kept.
class FakeEngine {
public:
    FakeEngine(const std::filesystem::path& root, const std::string& name) {
        ok_ = pty_.ok() && pty_.LinkAs(root.string(), name);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeEngine() {
        stop_ = true;
        thread_.join();
    }
    bool ok() const { return ok_; }
    void SetEpochs(bool on) { epochs_ = on; }
    std::string Received() {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_;
    }
    // Waits (real time, bounded) until the viewer wrote `count` bytes.
    bool WaitReceived(size_t count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Received().size() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Received().size() >= count;
    }
    bool Write(const std::string& bytes) { return pty_.Write(bytes); }

private:
    void Run() {
        int second = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            const std::string got = pty_.Read(1, 20);
            if (!got.empty()) {
                std::lock_guard<std::mutex> guard(mutex_);
                received_ += got;
                for (const char* word : {"CS", "HS", "FAC"}) {
                    const std::string command = std::string("$PNVDC,") + word + "*00";
                    if (received_.size() >= command.size() &&
                        received_.compare(received_.size() - command.size(), command.size(),
                                          command) == 0) {
                        ++commands_;
                        pty_.Write(Sentence("PNVDC,REC," + std::to_string(commands_) + ",0") +
                                   Sentence(std::string("PNVDS,") +
                                            (std::string(word) == "HS" ? "HS" : "CS")));
                    }
                }
            }
            if (epochs_ && std::chrono::steady_clock::now() >= next) {
                next += std::chrono::milliseconds(100);
                char utc[16];
                std::snprintf(utc, sizeof utc, "%06d.00", 120000 + (++second % 60));
                pty_.Write(
                    Sentence(std::string("GPGGA,") + utc +
                             ",4631.1820,N,00637.9380,E,1,05,1.1,500.0,M,,M,,0000") +
                    Sentence("GPGSA,A,3,05,07,13,20,30,,,,,,,,2.1,1.1,1.8") +
                    Sentence("GPGSV,2,1,06,05,45,030,44,07,60,120,50,13,30,250,47,20,20,300,51") +
                    Sentence("GPGSV,2,2,06,30,70,200,52,14,10,100,00") +
                    Sentence(std::string("GPRMC,") + utc +
                             ",A,4631.1820,N,00637.9380,E,1.5,90.0,010122,,A"));
            }
        }
    }
    NvPtyPair pty_;
    bool ok_ = false;
    std::atomic<bool> stop_{false}, epochs_{false};
    std::mutex mutex_;
    std::string received_;
    int commands_ = 0;
    std::thread thread_;
};

// InitInstance of an application whose port must open: a Com Port dialog
// (the port did not open) is closed at once instead of waiting for a click;
// false then.
inline bool InitWithItsPort(CViewerApp& app) {
    bool dialog = false;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            dialog = true;
            modal->close();
        }
    });
    guard.start(20);
    app.InitInstance();
    return !dialog && app.core().port().IsOpen();
}
