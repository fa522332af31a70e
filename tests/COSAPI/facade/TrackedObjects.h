// Interface objects that note their own end, for checking who deletes what and in
// which order. Each is made on a transport binding and remembers it.
#pragma once
#include <string>
#include <vector>

#include "BaseAPIEx.h"
#include "COSAPI_Interfaces.h"
#include "EWalletAPI.h"

namespace tracked {

// Names of the objects deleted so far, in order, and the number still alive.
extern std::vector<std::string> g_deleted;
// Raised by the constructors and lowered by the destructors below. After a binding and a Dev are
// made it is 2; deleting the binding and then the Dev brings it to 0 and leaves "binding",
// "DevAPI" in g_deleted.
extern int g_alive;

// Belongs before the first object of a test is made. An object still alive at this point would
// later take the count to -1 and put its name into the new list.
inline void reset() {
    g_deleted.clear();
    g_alive = 0;
}

// Stands in for the transport. Its destructor overrides a virtual one, so deleting it through a
// BaseAPIEx pointer is noted as well.
struct Binding : BaseAPIEx {
    Binding() { ++g_alive; }
    ~Binding() override {
        --g_alive;
        g_deleted.push_back("binding");
    }
};

// Family is the interface base; the object keeps the binding it was made on.
template <class Family>
struct Object : Family {
    // The binding is remembered, not owned: the destructor neither deletes nor touches it, so the
    // object may be deleted after its binding. The name is kept as a bare pointer and must outlive
    // the object, which the string literals passed by the macro do.
    Object(BaseAPIEx* binding, const char* name) : m_binding(binding), m_name(name) { ++g_alive; }
    ~Object() override {
        --g_alive;
        // The list stores a std::string copy, so the entry stays readable after the object is
        // gone.
        g_deleted.push_back(m_name);
    }
    // Lets a test compare addresses to see which binding the object was made on. Once the binding
    // is deleted the pointer may still be compared with null but no longer followed.
    BaseAPIEx* m_binding;
    const char* m_name;
};

// Defines one concrete class per interface. The recorded name is the interface's, not the
// struct's, so Dev is noted as "DevAPI". The variable arguments carry the method overrides; commas
// inside their parameter lists split them, and __VA_ARGS__ puts them back together.
#define TRACKED_FAMILY(Name, Family, ...)                                 \
    struct Name : Object<Family> {                                        \
        explicit Name(BaseAPIEx* binding) : Object(binding, #Family) {}   \
        __VA_ARGS__                                                       \
    };

// The overrides given in this list ignore their arguments and return COSRET_OK. Output buffers and
// lengths keep what the caller put there, so a success from them says nothing about data.
TRACKED_FAMILY(EWallet, EWalletAPI)
TRACKED_FAMILY(FP, FPAPI)
TRACKED_FAMILY(Auth, AuthAPI)
TRACKED_FAMILY(Dev, DevAPI,
               COSRet getSupportedDevInfo(uint32_t*) override { return COSRET_OK; }
               COSRet getDeviceInfo(void*, void*, uint32_t, _COSAPI_DevInfo*) override { return COSRET_OK; })
TRACKED_FAMILY(Disk, DiskAPI,
               COSRet readBlockData(void*, void*, uint64_t, uint8_t*, uint64_t) override { return COSRET_OK; }
               COSRet writeBlockData(void*, void*, uint64_t, const uint8_t*, uint64_t) override { return COSRET_OK; }
               COSRet getSectorSize(void*, void*, uint64_t*) override { return COSRET_OK; }
               COSRet lockDisk(void*, void*, uint64_t) override { return COSRET_OK; }
               COSRet unlockDisk(void*, void*, uint64_t) override { return COSRET_OK; })
TRACKED_FAMILY(Test, TestAPI)
TRACKED_FAMILY(Reader, ReaderAPI,
               COSRet powerOn(void*, void*, uint64_t, uint8_t*, uint64_t*) override { return COSRET_OK; }
               COSRet powerOff(void*, void*, uint64_t) override { return COSRET_OK; }
               COSRet sendAPDU(void*, void*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override {
                   // The response length is not set to 0: a caller that passed 256 still reads 256
                   // afterwards.
                   return COSRET_OK;
               }
               COSRet warmReset(void*, void*, uint64_t, uint8_t*, uint64_t*) override { return COSRET_OK; }
               COSRet coldReset(void*, void*, uint64_t, uint8_t*, uint64_t*) override { return COSRET_OK; })
TRACKED_FAMILY(ProdCtrl, ProdCtrlAPI)
TRACKED_FAMILY(KWTN, KWTNAPI)
TRACKED_FAMILY(Tax, TaxAPI)
TRACKED_FAMILY(Printer, PrinterAPI)
TRACKED_FAMILY(DKUW, DKUWAPI,
               COSRet setSelfData(void*, void*, const uint8_t*, uint64_t) override { return COSRET_OK; }
               COSRet setTemplate(void*, void*, const _COSAPI_FPRecord*, const uint8_t*, uint64_t) override {
                   return COSRET_OK;
               }
               COSRet getTemplate(void*, void*, const _COSAPI_FPRecord*, uint8_t*, uint64_t*) override {
                   // Here too the length stays at the capacity the caller gave, and the template
                   // buffer is not filled.
                   return COSRET_OK;
               }
               COSRet setHash(void*, void*, const _COSAPI_FPRecord*, const uint8_t*, uint64_t) override {
                   return COSRET_OK;
               }
               COSRet getHash(void*, void*, const _COSAPI_FPRecord*, uint8_t*, uint64_t*) override {
                   return COSRET_OK;
               }
               COSRet setFingerName(void*, void*, const _COSAPI_FPRecord*, const char*) override { return COSRET_OK; }
               COSRet getFingerName(void*, void*, const _COSAPI_FPRecord*, char*, uint64_t*) override {
                   // No terminator is written, so a caller that prints the name has to initialise
                   // its buffer first.
                   return COSRET_OK;
               }
               COSRet sendFidoCommand(void*, void*, const uint8_t*, uint64_t, uint8_t*, uint64_t*) override {
                   return COSRET_OK;
               }
               COSRet setMultiFingerFlag(void*, void*, uint8_t) override { return COSRET_OK; }
               COSRet getMultiFingerFlag(void*, void*, uint8_t*) override { return COSRET_OK; })
TRACKED_FAMILY(SPI, SPIAPI,
               COSRet sensorSetReset(void*, void*, uint8_t) override { return COSRET_OK; }
               COSRet setCS(void*, void*, uint8_t) override { return COSRET_OK; }
               COSRet spiWrite(void*, void*, const uint8_t*, uint64_t) override { return COSRET_OK; }
               COSRet spiRead(void*, void*, uint8_t*, uint64_t*) override { return COSRET_OK; }
               COSRet getIntLevel(void*, void*, uint8_t*) override { return COSRET_OK; })

#undef TRACKED_FAMILY

}  // namespace tracked
