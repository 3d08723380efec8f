// quillmere-mtp FOLDER: copies the vocabulary database of every Kindle on USB (MTP) into FOLDER as
// kindle-<device index>-<storage id>.db. Prints nothing; exit 0 done or no device, 2 usage, 3 a problem.

#include "KindleCopy.hpp"

#include <cstdlib>
#include <libmtp.h>

namespace {

using quillmere::mtp::Bus;
using quillmere::mtp::Device;
using quillmere::mtp::Entry;
using quillmere::mtp::KindleCopy;

// children() hands parentID to libmtp unchanged, so the root id of the copy rules has to equal the
// library's own.
static_assert(KindleCopy::rootFolder == LIBMTP_FILES_AND_FOLDERS_ROOT);

// Frees a listing from this record to its end; null does nothing. The next pointer is read first
// because destroying a record frees the memory that holds it.
void destroyFiles(LIBMTP_file_t* file) {
    while (file != nullptr) {
        LIBMTP_file_t* next = file->next;
        LIBMTP_destroy_file_t(file);
        file = next;
    }
}

// Owns one open libmtp handle and releases it on destruction. Copying is deleted because two
// owners would release the same handle twice.
class LibmtpDevice final : public Device {
  public:
    explicit LibmtpDevice(LIBMTP_mtpdevice_t* device)
        : device_(device) {}
    LibmtpDevice(const LibmtpDevice&) = delete;
    LibmtpDevice& operator=(const LibmtpDevice&) = delete;
    ~LibmtpDevice() override { LIBMTP_Release_Device(device_); }

    std::optional<std::vector<std::uint32_t>> storages() override {
        // Nonzero means the storage information could not be read, which stays distinct from an
        // empty list. On success the list hangs off the device and belongs to it, so only the ids
        // are copied and nothing is freed here.
        if (LIBMTP_Get_Storage(device_, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) return std::nullopt;
        std::vector<std::uint32_t> ids;
        for (LIBMTP_devicestorage_t* storage = device_->storage; storage != nullptr; storage = storage->next)
            ids.push_back(storage->id);
        return ids;
    }

    std::vector<Entry> children(std::uint32_t storageID, std::uint32_t parentID) override {
        std::vector<Entry> entries;
        // libmtp gives null both for an empty folder and for a failed listing; either way the loop
        // is skipped and no entries come back.
        LIBMTP_file_t* file = LIBMTP_Get_Files_And_Folders(device_, storageID, parentID);
        while (file != nullptr) {
            LIBMTP_file_t* next = file->next;
            // Building the string or growing the vector may throw while libmtp's records are still
            // owned here.
            try {
                Entry entry;
                entry.itemID = file->item_id;
                // Constructing a string from a null pointer is undefined, so a missing name stays
                // an empty optional, which lastMatch skips.
                if (file->filename != nullptr) entry.filename = std::string(file->filename);
                entry.filesize = file->filesize;
                entry.isFolder = file->filetype == LIBMTP_FILETYPE_FOLDER;
                entries.push_back(std::move(entry));
            } catch (...) {
                // The current record has not been destroyed yet, so freeing starts with it and
                // takes the unread rest too.
                destroyFiles(file);
                throw;
            }
            LIBMTP_destroy_file_t(file);
            file = next;
        }
        return entries;
    }

    bool copy(std::uint32_t itemID, const char* path) override {
        // The two nulls leave out the progress callback and its data. The path already exists by
        // now, as copyStorage claims it first.
        return LIBMTP_Get_File_To_File(device_, itemID, path, nullptr, nullptr) == 0;
    }

  private:
    LIBMTP_mtpdevice_t* device_;
};

// Owns the raw device array that detect() fills and open() indexes. libmtp allocates it for the
// caller to free, and freeing null is harmless when nothing was detected.
class LibmtpBus final : public Bus {
  public:
    LibmtpBus() = default;
    LibmtpBus(const LibmtpBus&) = delete;
    LibmtpBus& operator=(const LibmtpBus&) = delete;
    ~LibmtpBus() override { std::free(devices_); }

    Detection detect(std::vector<std::uint16_t>& vendorIDs) override {
        int count = 0;
        const LIBMTP_error_number_t error = LIBMTP_Detect_Raw_Devices(&devices_, &count);
        if (error == LIBMTP_ERROR_NO_DEVICE_ATTACHED) return Detection::noDeviceAttached;
        if (error != LIBMTP_ERROR_NONE) return Detection::failed;
        // The ids are appended in array order, so the caller must pass an empty vector for a
        // position in it to be a valid index for open().
        for (int i = 0; i < count; ++i)
            vendorIDs.push_back(devices_[i].device_entry.vendor_id);
        return Detection::found;
    }

    std::unique_ptr<Device> open(std::size_t index) override {
        // The index must come from a detect() that gave found; it is not checked here. Listing
        // folder by folder with LIBMTP_Get_Files_And_Folders needs a device opened uncached.
        LIBMTP_mtpdevice_t* device = LIBMTP_Open_Raw_Device_Uncached(&devices_[index]);
        if (device == nullptr) return nullptr;
        try {
            return std::make_unique<LibmtpDevice>(device);
        } catch (...) {
            // If the allocation fails, no LibmtpDevice exists to release the handle, so it is
            // released by hand.
            LIBMTP_Release_Device(device);
            throw;
        }
    }

  private:
    LIBMTP_raw_device_t* devices_ = nullptr;
};

} // namespace

// An exception from the copy, such as a failed allocation in a listing, ends here as status 3
// instead of terminating the program.
int main(int argc, char** argv) {
    try {
        return KindleCopy::run(argc, argv, [] {
            // Must come before any other libmtp call. It sits in the callback so that a wrong
            // argument count returns the usage status without touching the library.
            LIBMTP_Init();
            return std::make_unique<LibmtpBus>();
        });
    } catch (...) {
        return KindleCopy::exitFailure;
    }
}
