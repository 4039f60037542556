/*
 * Keeps the known board models in one static list and answers lookups over it: by kind, by
 * case-insensitive name, and whether a product line, micro code or topic model is in a model's
 * fixed lists. It also maps a record layout to the sizes of its structures and builds the ordered
 * list of records that identify a device.
 */
#include "dfumodels.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace DfuModels {

namespace {

bool listed(const char *const *begin, const char *const *end, const std::string &text)
{
    // The fixed-size lists are padded with nullptr, so null entries are skipped instead of
    // compared.
    return std::any_of(begin, end, [&text](const char *entry) { return entry != nullptr && text == entry; });
}

std::string upper(std::string s)
{
    // Passing each byte as unsigned char keeps std::toupper defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

} // namespace

std::vector<Model> &table()
{
    // Built on the first call from the three constexpr presets. The returned reference allows
    // additions, and growing the vector may move its elements, which is why entries are added
    // before any lookup.
    static std::vector<Model> models{KVR7000, ZR143, KVR8000};
    return models;
}

const Model *find(uint32_t kind)
{
    for (const Model &model : table()) {
        if (model.kind == kind)
            return &model;
    }
    return nullptr;
}

const Model *findByName(const std::string &name)
{
    const std::string wanted = upper(name);
    for (const Model &model : table()) {
        if (upper(model.name) == wanted)
            return &model;
    }
    return nullptr;
}

bool hasProductLine(const Model &model, const std::string &line)
{
    return listed(model.productLines.data(), model.productLines.data() + model.productLines.size(), line);
}

bool knownMicro(const Model &model, const std::string &micro)
{
    return listed(model.knownMicros.data(), model.knownMicros.data() + model.knownMicros.size(), micro);
}

bool hasTopic(const Model &model, const std::string &collarModel)
{
    return listed(model.topicModels.data(), model.topicModels.data() + model.topicModels.size(), collarModel);
}

uint32_t tableSize(RecordLayout layout)
{
    switch (layout) {
    case RecordLayout::Kvr7Collar:
        return sizeof(Setting_TypeDef);
    case RecordLayout::Kvr8Collar:
        return sizeof(KVR8Setting_TypeDef);
    case RecordLayout::TrackerZR143:
        return sizeof(DefaultSettingZR143_TypeDef);
    }
    return 0;
}

uint32_t backupSize(RecordLayout layout)
{
    switch (layout) {
    case RecordLayout::Kvr7Collar:
        return sizeof(BackupMem_TypeDef);
    case RecordLayout::Kvr8Collar:
        return sizeof(KVR8BackupMem_TypeDef);
    case RecordLayout::TrackerZR143:
        // The tracker layout keeps no backup page, so identityRecords leaves the backup out for
        // it.
        return 0;
    }
    return 0;
}

uint32_t backup1Size(RecordLayout layout)
{
    return layout == RecordLayout::Kvr8Collar ? uint32_t(sizeof(KVR8Backup1Mem_TypeDef)) : 0u;
}

std::vector<RecordSpan> identityRecords(const Model &model)
{
    std::vector<RecordSpan> spans{{Record::FirmwareInfo, model.firmwareInfo, sizeof(info_TypeDef)}};
    // A zero address means the board lacks the record: ZR143 has no boot-loader info, so its spans
    // are firmware info and table only.
    if (model.bootloaderInfo)
        spans.push_back({Record::BootLoaderInfo, model.bootloaderInfo, sizeof(info_TypeDef)});
    spans.push_back({Record::Table, model.table, tableSize(model.layout)});
    // A span needs both an address and a nonzero size. KVR7000 yields four spans (no backup1) and
    // KVR8000 yields five.
    if (model.backup && backupSize(model.layout))
        spans.push_back({Record::Backup, model.backup, backupSize(model.layout)});
    if (model.backup1 && backup1Size(model.layout))
        spans.push_back({Record::Backup1, model.backup1, backup1Size(model.layout)});
    return spans;
}

} // namespace DfuModels
