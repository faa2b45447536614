/* The HID access library's interface: 18 C entry points, loaded at run time by name.
 * Records are byte-exact and little-endian; they are copied whole across the boundary. */
#ifndef TM84D_HIDLIB_H
#define TM84D_HIDLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* One length byte, then room for 255 characters of 8-bit text (code page 1251). */
typedef struct {
  /* Counts bytes, 0 to 255; text that fills all 255 has no NUL after it. */
  uint8_t length;
  char text[255];
} THIDshortString;

typedef struct {
  uint16_t Usage;
  uint8_t ReportID;
  uint8_t BitSize;
  uint8_t ReportCount;
} THIDreportItem;

#define HID_REPORT_ITEMS 10
#define HID_MAX_DEVICES 32
#define HID_INVALID_HANDLE 0xFFFFFFFFu

typedef struct {
  THIDshortString Path; /* the path followed by one NUL that the length counts */
  /* These lengths count the report ID byte too, so 65 stands for 64 bytes of data. */
  uint16_t OutputReportByteLength;
  uint16_t InputReportByteLength;
  uint16_t FeatureReportByteLength;
  THIDreportItem OutputItems[HID_REPORT_ITEMS];
  THIDreportItem InputItems[HID_REPORT_ITEMS];
  THIDreportItem FeatureItems[HID_REPORT_ITEMS];
  uint32_t Handle;
  uint16_t VendorID;
  uint16_t ProductID;
  uint16_t VersionNumber;
  THIDshortString Manufacturer;
  THIDshortString Product;
  THIDshortString SerialNumber;
  uint8_t ReadWrite;
} THIDdevice;

/* Byte 0 the report ID, bytes 1..64 the data. */
typedef struct {
  uint8_t bytes[65];
} THIDreport;

#pragma pack(pop)

/* Runs on the reader thread with no library lock held, so it may call back into the library; count
   is never 0 here. */
typedef void (*THIDeventHandler)(THIDreport report, uint8_t count);
typedef void (*TUSBeventHandler)(void);

/* The current device stays open across a scan only if it is still present and its new record
   matches the old byte for byte; its index may change. */
uint8_t HIDscanForDevices(void);
void HIDGetDeviceInfo(uint8_t index, THIDdevice *device);
/* Success makes this index current without closing the device that was current before; that one
   stays open in its own entry, at the latest until the next scan. */
uint8_t HIDopenDevice(uint8_t index);
uint8_t HIDcloseDevice(void);
uint8_t HIDwriteDevice(THIDreport report);
uint8_t HIDreadDevice(THIDreport *report);
/* The low 8 bits of the byte length: 65 gives 65, but 256 gives 0. */
uint8_t HIDOutputReportSize(void);
uint8_t HIDInputReportSize(void);
uint8_t HIDFeatureReportSize(void);
uint8_t HIDOutputReportCount(uint8_t report_id);
uint8_t HIDInputReportCount(uint8_t report_id);
uint8_t HIDFeatureReportCount(uint8_t report_id);
/* The buffer holds the whole report with its ID in byte 0; a byte length of 0 or above 255 makes
   the call return 0. */
uint8_t HIDSetOutputReport(void *buffer);
uint8_t HIDGetInputReport(void *buffer);
uint8_t HIDSetFeatureReport(void *buffer);
uint8_t HIDGetFeatureReport(void *buffer);
/* Null stops delivery: reports then wait in the device's queue. */
void HIDsetEventHandler(THIDeventHandler handler);
void USBsetEventHandler(TUSBeventHandler handler);

#ifdef __cplusplus
} /* extern "C" */

#include <cstddef>
/* Callers copy records whole, so a shifted field would corrupt them silently; for example,
   OutputItems at 262 plus 10 items of 5 bytes puts InputItems at 312. */
static_assert(sizeof(THIDshortString) == 256);
static_assert(sizeof(THIDreportItem) == 5);
static_assert(sizeof(THIDreport) == 65);
static_assert(sizeof(THIDdevice) == 1191);
static_assert(offsetof(THIDdevice, OutputReportByteLength) == 256);
static_assert(offsetof(THIDdevice, InputReportByteLength) == 258);
static_assert(offsetof(THIDdevice, FeatureReportByteLength) == 260);
static_assert(offsetof(THIDdevice, OutputItems) == 262);
static_assert(offsetof(THIDdevice, InputItems) == 312);
static_assert(offsetof(THIDdevice, FeatureItems) == 362);
static_assert(offsetof(THIDdevice, Handle) == 412);
static_assert(offsetof(THIDdevice, VendorID) == 416);
static_assert(offsetof(THIDdevice, ProductID) == 418);
static_assert(offsetof(THIDdevice, VersionNumber) == 420);
static_assert(offsetof(THIDdevice, Manufacturer) == 422);
static_assert(offsetof(THIDdevice, Product) == 678);
static_assert(offsetof(THIDdevice, SerialNumber) == 934);
static_assert(offsetof(THIDdevice, ReadWrite) == 1190);
static_assert(offsetof(THIDreportItem, ReportID) == 2);
static_assert(offsetof(THIDreportItem, BitSize) == 3);
static_assert(offsetof(THIDreportItem, ReportCount) == 4);
#endif

#endif /* TM84D_HIDLIB_H */
