/*
 * Gives every record a struct whose bytes match the device's flash, so a raw read can be copied
 * straight over the struct and its fields read in place. All structs sit inside one pack(1)
 * region, so the compiler adds no padding and every pad, nd or spare field is the only thing that
 * moves later fields along. The static_asserts after the region pin each size and many offsets, so
 * a field added, removed or resized anywhere breaks the build instead of shifting every value read
 * after it. The collar structs share a grid of 16-byte rows; the tracker struct follows the same
 * grid.
 */
#ifndef USBDFURECORDS_H
#define USBDFURECORDS_H

// Identity and configuration records that the collars and the tracker keep in
// their internal flash. They are copied byte for byte from the device, so every
// layout is fixed: packed, little-endian, with the spare bytes spelled out.

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Firmware / boot-loader information record (58 bytes). Also embedded in every
// firmware image at the offset that matches its flash address.
struct info_TypeDef {
    // Fixed-width text: a value that fills its whole field carries no NUL, so readers have to stop
    // at the field size rather than rely on a terminator. Offsets: major at 0, minor at 4, date at
    // 8.
    char VersionMajor[4];
    char VersionMinor[4];
    char VersionDate[20];
    // Ten bytes at offset 28 (4 + 4 + 20); this is the text Connect and discovery compare with a
    // model's product lines.
    char LineaProdotto[10];
    // Twenty bytes at 38, which brings the record to its 58 bytes; UsbDfu::substituteMicro may
    // overwrite the start of this field in the local copy only.
    char CodiceMicro[20];
};

// KVR7000 settings table (1760 bytes).
struct Setting_TypeDef {
    // Fields run in rows of four 32-bit words, 16 bytes per row, and the padR_S names match that
    // grid wherever an offset is checked: pad2_0 sits at 2 * 16 = 32, and pad5_3 at 5 * 16 + 3 * 4
    // = 92.
    uint32_t TabVer;
    uint32_t HwVer;
    uint32_t pad0_2;
    uint32_t pad0_3;
    uint32_t Battery_Capacity;
    uint32_t pad1_1;
    uint32_t CorrenteFineCarica;
    uint32_t VEmpty;
    uint32_t pad2_0;
    uint32_t pad2_1;
    uint32_t pad2_2;
    uint32_t pad2_3;
    uint32_t SOCThresholdToSwitchOff;
    uint32_t VThresholdToSwitchOff;
    uint32_t pad3_2;
    uint32_t pad3_3;
    uint32_t MatricolaLocalizzatore;
    uint32_t pad4_1;
    uint32_t pad4_2;
    uint32_t pad4_3;
    uint32_t RadioISM;
    uint32_t ModemType;
    uint32_t ModemSim;
    uint32_t pad5_3;
    uint32_t Col_SN;
    uint32_t Col_Matricola;
    uint32_t Col_AnnoProduzione;
    uint32_t Col_MeseProduzione;
    uint32_t Col_Ferma_OnOff;
    uint32_t Col_Ferma_Secondi;
    uint32_t Col_Ferma_PausaCerca;
    uint32_t pad7_3;
    uint32_t Col_Ferma_Sensibilita;
    uint32_t Col_Ferma_ModBeep;
    uint32_t Col_Ferma_TipoSuono;
    uint32_t pad8_3;
    uint32_t Col_Dessaggio_OnOff;
    uint32_t pad9_1;
    uint32_t Col_Dessaggio_Suono;
    uint32_t Col_Dessaggio_Vibrazione;
    uint32_t Col_Dessaggio_Scossa;
    uint32_t Col_Dessaggio_Sequenza;
    uint32_t Col_Dessaggio_Livello;
    uint32_t Col_Dessaggio_Button;
    uint32_t Col_Abbaio_OnOff;
    uint32_t Col_Abbaio_Microfono;
    uint32_t Col_Abbaio_Sensibilita;
    uint32_t Col_Abbaio_Tempo;
    uint32_t Col_Modalita;
    uint32_t padC_01;
    uint32_t padC_02;
    uint32_t padC_03;
    // Thirteen rows of words, 0 to 12, come first, so the text block starts at 13 * 16 = 208.
    char Modello[32];
    // Raw byte arrays, not text, unlike the char fields around them.
    uint8_t IV[16];
    uint8_t key[32];
    char Mqtt_UserName[32];
    char Mqtt_Password[48];
    char IP_Host[16];
    char TCP_Port[16];
    char APN1[48];
    char APN2[48];
    char Dominio[48];
    // The remaining 304 words, 1216 bytes from offset 544, bring the table to 1760.
    uint32_t liberi[304];
};

// KVR8000 settings table (2020 bytes).
struct KVR8Setting_TypeDef {
    // Matches Setting_TypeDef's first rows except where noted, so shared fields sit at the same
    // offsets in both tables.
    uint32_t TabVer;
    uint32_t HwVer;
    uint32_t pad0_2;
    uint32_t pad0_3;
    uint32_t Battery_Capacity;
    uint32_t pad1_1;
    uint32_t CorrenteFineCarica;
    uint32_t VEmpty;
    // Sixteen bytes of text at 32, where Setting_TypeDef has its four pad2 words;
    // SOCThresholdToSwitchOff stays at 48 in both.
    char CodiceBat[16];
    uint32_t SOCThresholdToSwitchOff;
    uint32_t VThresholdToSwitchOff;
    uint32_t pad3_2;
    uint32_t pad3_3;
    uint32_t MatricolaLocalizzatore;
    uint32_t pad4_1;
    uint32_t pad4_2;
    uint32_t pad4_3;
    uint32_t RadioISM;
    uint32_t ModemType;
    uint32_t ModemSim;
    // Two bytes and a 16-bit spare fill the four bytes of the pad5_3 word at 92, so Col_SN stays
    // at 96.
    uint8_t BackUpFixMode;
    uint8_t BackUpFixEnabled;
    uint16_t pad5_3_2;
    uint32_t Col_SN;
    uint32_t Col_Matricola;
    uint32_t Col_AnnoProduzione;
    uint32_t Col_MeseProduzione;
    uint32_t Col_Ferma_OnOff;
    uint32_t Col_Ferma_Secondi;
    uint32_t Col_Ferma_PausaCerca;
    uint32_t pad7_3;
    uint32_t Col_Ferma_Sensibilita;
    uint32_t Col_Ferma_ModBeep;
    uint32_t Col_Ferma_TipoSuono;
    uint32_t pad8_3;
    uint32_t Col_Dessaggio_OnOff;
    uint32_t pad9_1;
    uint32_t Col_Dessaggio_Suono;
    uint32_t Col_Dessaggio_Vibrazione;
    uint32_t Col_Dessaggio_Scossa;
    uint32_t Col_Dessaggio_Sequenza;
    uint32_t Col_Dessaggio_Livello;
    uint32_t Col_Dessaggio_Button;
    uint32_t Col_Abbaio_OnOff;
    uint32_t Col_Abbaio_Microfono;
    uint32_t Col_Abbaio_Sensibilita;
    uint32_t Col_Abbaio_Tempo;
    uint32_t Col_Modalita;
    uint32_t padC_01;
    uint32_t padC_02;
    uint32_t padC_03;
    char Modello[32];
    uint8_t IV[16];
    uint8_t key[32];
    char Mqtt_UserName[32];
    char Mqtt_Password[48];
    char IP_Host[16];
    char TCP_Port[16];
    char APN1[48];
    char APN2[48];
    char Dominio[48];
    // Starts at 544, the offset where Setting_TypeDef's spare words begin.
    uint32_t AttenuazioneRF;
    uint32_t pad21_01;
    uint32_t pad21_02;
    uint32_t pad21_03;
    // 264 words (1056 bytes) from 560 end at 1616, where the 404-byte table starts; 1616 + 404 =
    // 2020.
    uint32_t empty[264];
    uint8_t BatTab[404];
};

// Stop and bark settings as last used by the collar (100 bytes).
struct BackupMemCommonConfig_TypeDef {
    // Eleven single-byte settings at offsets 0 to 10.
    uint8_t FermaOnOff;
    uint8_t FermaSecondi;
    uint8_t FermaPausaCerca;
    uint8_t FermaTipoSuono;
    uint8_t FermaBeeperMode;
    uint8_t FermaSensibilita;
    uint8_t AbbaioOnOff;
    uint8_t AbbaioSensibilita;
    uint8_t AbbaioTempoAbbaioFermo;
    uint8_t AbbaioLunghezza;
    uint8_t AbbaioTempoContaAbbai;
    // Keeps TimeStamp at offset 12; without it the word would start at 11.
    uint8_t pad0;
    uint32_t TimeStamp;
    // 84 bytes from offset 16, closing the record at 100.
    uint8_t nd[84];
};

// GSM link state (100 bytes).
struct BackupMemGsmConfig_TypeDef {
    // Two bytes of state and 98 spare bytes make 100.
    uint8_t TrackingMode;
    uint8_t Registrato;
    uint8_t nd[98];
};

// Radio link state (102 bytes).
struct BackupMemRadioConfig_TypeDef {
    uint8_t TrackingMode;
    uint8_t pad0;
    // A 16-bit value at offset 2; nd then starts at 4.
    uint16_t MatricolaLocalizzatore;
    uint8_t nd[97];
    // The 97 bytes of nd end at 101, and this byte makes the size 102, an even size that still
    // leaves every later field in BackupMem_TypeDef on an odd offset.
    uint8_t pad1;
};

// KVR7000 backup memory page (2048 bytes).
struct BackupMem_TypeDef {
    // An eight-byte header, then the three sub-records: common at 8, GSM at 108, radio at 208 to
    // 310.
    uint8_t Version;
    uint8_t pad0;
    // A second 16-bit value of this name; RadioConfig holds another at 208 + 2.
    uint16_t MatricolaLocalizzatore;
    uint8_t OnOff;
    uint8_t pad1[3];
    BackupMemCommonConfig_TypeDef CommonConfig;
    BackupMemGsmConfig_TypeDef GSMConfig;
    BackupMemRadioConfig_TypeDef RadioConfig;
    // These two spare blocks run from 310 to 407 and from 407 to 1023.
    uint8_t nd[97];
    uint8_t nd1[616];
    // Starts at 1023, an odd offset that only packing allows; the 25 bytes end at 1048, where the
    // 20 bytes of IMEI begin.
    char ICCID[25];
    char IMEI[20];
    // 979 bytes from 1068 to 2047, leaving the last byte of the 2048-byte page for pad2.
    uint8_t nd2[979];
    uint8_t pad2;
};

// KVR8000 backup memory page (2048 bytes).
struct KVR8BackupMem_TypeDef {
    // Same layout as BackupMem_TypeDef up to offset 1023.
    uint8_t Version;
    uint8_t pad0;
    uint16_t MatricolaLocalizzatore;
    uint8_t OnOff;
    uint8_t pad1[3];
    BackupMemCommonConfig_TypeDef CommonConfig;
    BackupMemGsmConfig_TypeDef GSMConfig;
    BackupMemRadioConfig_TypeDef RadioConfig;
    uint8_t nd[97];
    uint8_t nd1[616];
    // Takes the 1024 bytes that hold ICCID, IMEI and spares in the KVR7000 page; on this board
    // those two fields are in KVR8Backup1Mem_TypeDef.
    uint8_t nd2[1024];
    uint8_t pad2;
};

// KVR8000 second backup page (505 bytes).
struct KVR8Backup1Mem_TypeDef {
    // One byte, then ICCID at 1 and IMEI at 26; the 459 bytes from 46 make the size 505.
    uint8_t Version;
    char ICCID[25];
    char IMEI[20];
    uint8_t nd[459];
};

// ZR143 default settings (224 bytes).
struct DefaultSettingZR143_TypeDef {
    // Uses the same 16-byte rows: Loc_SN opens row 5 at 80, and Col_Ferma_OnOff opens row 8 at
    // 128.
    uint32_t Ver;
    uint32_t HwVer;
    uint32_t pad0_2;
    uint32_t pad0_3;
    uint32_t Battery_Capacity;
    uint32_t DqAcc;
    uint32_t IchgTerm;
    uint32_t VEmpty;
    uint32_t DpAcc;
    uint32_t pad2_1;
    uint32_t pad2_2;
    uint32_t pad2_3;
    uint32_t SOCThresholdToSwitchOff;
    uint32_t VThresholdToSwitchOff;
    uint32_t pad3_2;
    uint32_t pad3_3;
    uint32_t WiFiIsInstalled;
    uint32_t BleIsInstalled;
    uint32_t pad4_2;
    uint32_t pad4_3;
    uint32_t Loc_SN;
    uint32_t Loc_Suono;
    uint32_t Loc_Vibrazione;
    uint32_t pad5_3;
    uint32_t Loc_RispEnerg;
    uint32_t Loc_Luminosita;
    uint32_t Loc_UM;
    uint32_t Loc_Lingua;
    uint32_t Loc_Range;
    uint32_t Loc_Antenna;
    uint32_t pad7_2;
    uint32_t Loc_Contatto;
    uint32_t Col_Ferma_OnOff;
    uint32_t Col_Ferma_Secondi;
    uint32_t Col_Ferma_PausaCerca;
    uint32_t Col_Ferma_PausaFerma;
    uint32_t Col_Ferma_Sensibilia;
    uint32_t Col_Ferma_ModBeep;
    uint32_t Col_Ferma_TipoSuono;
    uint32_t pad9_3;
    uint32_t Col_Dessaggio_OnOff;
    uint32_t padA_1;
    uint32_t Col_Dessaggio_Suono;
    uint32_t Col_Dessaggio_Vibrazione;
    uint32_t Col_Dessaggio_Scossa;
    uint32_t Col_Dessaggio_Sequenza;
    uint32_t Col_Dessaggio_Livello;
    uint32_t Col_Dessaggio_Button;
    uint32_t Col_Abbaio_OnOff;
    uint32_t Col_Abbaio_Microfono;
    uint32_t Col_Abbaio_Sensibilita;
    uint32_t Col_Abbaio_Tempo;
    uint32_t Col_Modalita;
    uint32_t padD_01;
    uint32_t padD_02;
    // Fourteen rows of 16 bytes end here, at 224.
    uint32_t padD_03;
};

#pragma pack(pop)

// Sizes and offsets are what the device firmware writes; any drift here would
// silently shift every field read from flash.
static_assert(sizeof(info_TypeDef) == 58, "info_TypeDef size");
// Each offset check follows from the sizes before it, e.g. CodiceMicro at 4 + 4 + 20 + 10 = 38.
static_assert(offsetof(info_TypeDef, VersionMinor) == 4, "info_TypeDef layout");
static_assert(offsetof(info_TypeDef, VersionDate) == 8, "info_TypeDef layout");
static_assert(offsetof(info_TypeDef, LineaProdotto) == 28, "info_TypeDef layout");
static_assert(offsetof(info_TypeDef, CodiceMicro) == 38, "info_TypeDef layout");

// These checks cover the start of each 16-byte row and each text block, so a word added or removed
// inside a row is caught at the next row boundary.
static_assert(sizeof(Setting_TypeDef) == 1760, "Setting_TypeDef size");
static_assert(offsetof(Setting_TypeDef, HwVer) == 4, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, pad0_2) == 8, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, pad2_0) == 32, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, SOCThresholdToSwitchOff) == 48, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, MatricolaLocalizzatore) == 64, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, RadioISM) == 80, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, pad5_3) == 92, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, Col_SN) == 96, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, Col_Matricola) == 100, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, Col_AnnoProduzione) == 104, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, Col_MeseProduzione) == 108, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, Col_Ferma_Sensibilita) == 128, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, Col_Dessaggio_OnOff) == 144, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, Col_Abbaio_OnOff) == 176, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, Col_Modalita) == 192, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, Modello) == 208, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, IV) == 240, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, key) == 256, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, Mqtt_UserName) == 288, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, Mqtt_Password) == 320, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, IP_Host) == 368, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, TCP_Port) == 384, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, APN1) == 400, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, APN2) == 448, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, Dominio) == 496, "Setting_TypeDef layout");
static_assert(offsetof(Setting_TypeDef, liberi) == 544, "Setting_TypeDef layout");

// The KVR8000 checks include the fields that take the place of spare words in the KVR7000 table,
// so the shared offsets are checked on both sides.
static_assert(sizeof(KVR8Setting_TypeDef) == 2020, "KVR8Setting_TypeDef size");
static_assert(offsetof(KVR8Setting_TypeDef, CodiceBat) == 32, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, SOCThresholdToSwitchOff) == 48, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, MatricolaLocalizzatore) == 64, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, BackUpFixMode) == 92, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, BackUpFixEnabled) == 93, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, pad5_3_2) == 94, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, Col_SN) == 96, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, Col_Matricola) == 100, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, Col_AnnoProduzione) == 104, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, Col_MeseProduzione) == 108, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, Modello) == 208, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, Dominio) == 496, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, AttenuazioneRF) == 544, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, pad21_01) == 548, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, empty) == 560, "KVR8Setting_TypeDef layout");
static_assert(offsetof(KVR8Setting_TypeDef, BatTab) == 1616, "KVR8Setting_TypeDef layout");

// The sub-record sizes are checked before the pages that contain them, so a wrong page offset can
// be traced to its sub-record.
static_assert(sizeof(BackupMemCommonConfig_TypeDef) == 100, "BackupMemCommonConfig_TypeDef size");
static_assert(offsetof(BackupMemCommonConfig_TypeDef, AbbaioTempoContaAbbai) == 10,
              "BackupMemCommonConfig_TypeDef layout");
static_assert(offsetof(BackupMemCommonConfig_TypeDef, TimeStamp) == 12, "BackupMemCommonConfig_TypeDef layout");
static_assert(offsetof(BackupMemCommonConfig_TypeDef, nd) == 16, "BackupMemCommonConfig_TypeDef layout");
static_assert(sizeof(BackupMemGsmConfig_TypeDef) == 100, "BackupMemGsmConfig_TypeDef size");
static_assert(offsetof(BackupMemGsmConfig_TypeDef, Registrato) == 1, "BackupMemGsmConfig_TypeDef layout");
static_assert(sizeof(BackupMemRadioConfig_TypeDef) == 102, "BackupMemRadioConfig_TypeDef size");
static_assert(offsetof(BackupMemRadioConfig_TypeDef, MatricolaLocalizzatore) == 2,
              "BackupMemRadioConfig_TypeDef layout");
static_assert(offsetof(BackupMemRadioConfig_TypeDef, nd) == 4, "BackupMemRadioConfig_TypeDef layout");

// Both backup pages are checked against 2048 bytes and against pad2 at 2047, the page's last byte.
static_assert(sizeof(BackupMem_TypeDef) == 2048, "BackupMem_TypeDef size");
static_assert(offsetof(BackupMem_TypeDef, MatricolaLocalizzatore) == 2, "BackupMem_TypeDef layout");
static_assert(offsetof(BackupMem_TypeDef, OnOff) == 4, "BackupMem_TypeDef layout");
static_assert(offsetof(BackupMem_TypeDef, CommonConfig) == 8, "BackupMem_TypeDef layout");
static_assert(offsetof(BackupMem_TypeDef, GSMConfig) == 108, "BackupMem_TypeDef layout");
static_assert(offsetof(BackupMem_TypeDef, RadioConfig) == 208, "BackupMem_TypeDef layout");
static_assert(offsetof(BackupMem_TypeDef, nd) == 310, "BackupMem_TypeDef layout");
static_assert(offsetof(BackupMem_TypeDef, nd1) == 407, "BackupMem_TypeDef layout");
static_assert(offsetof(BackupMem_TypeDef, ICCID) == 1023, "BackupMem_TypeDef layout");
static_assert(offsetof(BackupMem_TypeDef, IMEI) == 1048, "BackupMem_TypeDef layout");
static_assert(offsetof(BackupMem_TypeDef, nd2) == 1068, "BackupMem_TypeDef layout");
static_assert(offsetof(BackupMem_TypeDef, pad2) == 2047, "BackupMem_TypeDef layout");

static_assert(sizeof(KVR8BackupMem_TypeDef) == 2048, "KVR8BackupMem_TypeDef size");
static_assert(offsetof(KVR8BackupMem_TypeDef, MatricolaLocalizzatore) == 2, "KVR8BackupMem_TypeDef layout");
static_assert(offsetof(KVR8BackupMem_TypeDef, GSMConfig) == 108, "KVR8BackupMem_TypeDef layout");
static_assert(offsetof(KVR8BackupMem_TypeDef, RadioConfig) == 208, "KVR8BackupMem_TypeDef layout");
static_assert(offsetof(KVR8BackupMem_TypeDef, nd2) == 1023, "KVR8BackupMem_TypeDef layout");
static_assert(offsetof(KVR8BackupMem_TypeDef, pad2) == 2047, "KVR8BackupMem_TypeDef layout");

// This check also keeps ICCID and IMEI in step with their 25 and 20 bytes in the KVR7000 page.
static_assert(sizeof(KVR8Backup1Mem_TypeDef) == 505, "KVR8Backup1Mem_TypeDef size");
static_assert(offsetof(KVR8Backup1Mem_TypeDef, ICCID) == 1, "KVR8Backup1Mem_TypeDef layout");
static_assert(offsetof(KVR8Backup1Mem_TypeDef, IMEI) == 26, "KVR8Backup1Mem_TypeDef layout");
static_assert(offsetof(KVR8Backup1Mem_TypeDef, nd) == 46, "KVR8Backup1Mem_TypeDef layout");

// The tracker table has 56 words; 56 * 4 = 224.
static_assert(sizeof(DefaultSettingZR143_TypeDef) == 224, "DefaultSettingZR143_TypeDef size");
static_assert(offsetof(DefaultSettingZR143_TypeDef, BleIsInstalled) == 68, "DefaultSettingZR143_TypeDef layout");
static_assert(offsetof(DefaultSettingZR143_TypeDef, Loc_SN) == 80, "DefaultSettingZR143_TypeDef layout");
static_assert(offsetof(DefaultSettingZR143_TypeDef, Col_Ferma_OnOff) == 128, "DefaultSettingZR143_TypeDef layout");
static_assert(offsetof(DefaultSettingZR143_TypeDef, Col_Dessaggio_OnOff) == 160, "DefaultSettingZR143_TypeDef layout");
static_assert(offsetof(DefaultSettingZR143_TypeDef, Col_Abbaio_OnOff) == 192, "DefaultSettingZR143_TypeDef layout");
static_assert(offsetof(DefaultSettingZR143_TypeDef, Col_Modalita) == 208, "DefaultSettingZR143_TypeDef layout");

#endif // USBDFURECORDS_H
