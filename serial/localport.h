#pragma once
// A serial device of this system: over QSerialPort and the descriptor on Linux
// (localport_linux.cpp), straight on Win32 on Windows (localport_win.cpp).
//
// Line settings: 9600 baud, 8N1, no flow control of any kind, DTR held off, binary. RTS is raised
// only while bytes are being transmitted (toggle mode), which turns a two-wire RS-485 converter
// around: the kernel's RS-485 mode does it where the driver has it; otherwise RTS is raised, the
// bytes written and drained, and RTS dropped. Devices without modem lines (pseudo-terminals) work:
// a refused modem-line request is not an error.
//
// open() raises OnOpened before it returns. Receive events arrive on the thread that owns the
// port. write() blocks until the bytes are written, at most 100 ms per byte plus 1000 ms, and
// throws wire::PortError. Error codes are errno values on Linux, "(error code: N)", and Windows
// error codes on Windows, "(win error code: N)". OnOpenFailed and OnLineErrors never come.

#include "serial/port.h"

#include <QString>

#include <memory>

class LocalPort : public Port
{
    Q_OBJECT
public:
    explicit LocalPort(QObject *parent = nullptr);
    ~LocalPort() override;

    // "ttyUSB0", "/dev/ttyUSB0", any device path; "COM3" on Windows. Taken at the next open().
    void setDevice(const QString &name);

    // Opens the device for exclusive use and applies the line settings. On failure the device
    // is closed again and wire::PortError is thrown: "Unable to open com port (error code: N)"
    // with N the system's error number.
    void open() override;
    void close() override;
    bool isOpen() const override;
    void clearQueues() override;
    int bytesWaiting() const override;
    int read(std::uint8_t *buffer, int maxBytes) override;
    void write(const std::uint8_t *bytes, int count) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
