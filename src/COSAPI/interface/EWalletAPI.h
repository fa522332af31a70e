// The e-wallet family of the device instance. No device line implements it (the HID
// e-wallet is served through its DevAPI), so the slot of every instance stays null;
// the class exists so that the builders and the instance can name the slot.
#pragma once

class EWalletAPI {
public:
    EWalletAPI() = default;
    virtual ~EWalletAPI();
    EWalletAPI(const EWalletAPI&) = delete;
    EWalletAPI& operator=(const EWalletAPI&) = delete;
};
