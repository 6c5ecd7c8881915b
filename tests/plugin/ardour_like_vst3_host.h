#pragma once

// A VST3 host of our own, written straight on the SDK's interface headers,
// that treats the plug-in the way Ardour 7 does: a shadow copy of every
// parameter, a queue of changes handed to the next process call, the program
// chosen through the program-change parameter, restartComponent answered by
// re-reading the controller, a performEdit taken as a user's edit (the
// session is marked changed) and a saved session of port values plus the
// component's and controller's states.
//
// Its calls run on the thread that makes them, the host's GUI thread; process
// runs on a thread of its own, as an audio thread. Choosing a program holds
// the host's lock across the call into the plug-in, and restartComponent
// takes that lock: a plug-in that calls back from inside would hang Ardour,
// here it is recorded instead (the lock is only tried, for a while).
//
// With an editor opened (openEditor), the plug-in's message thread becomes
// this host's GUI thread, served by runLoop; once closed (closeEditor), the
// plug-in's messages go back to a thread of its own.

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel::test::vst3
{
using namespace Steinberg;

// What the plug-in called on the host while the host was inside one of its
// own calls into the plug-in.
struct ReentrantCall
{
    std::string what;     // "performEdit", "restartComponent", ...
    std::string during;   // the host's call it came from
};

// The plug-in's module, loaded once per program and kept until it ends, as hosts do.
IPluginFactory* loadFactory (const std::string& sharedLibraryPath);

// A readable and writable stream in memory.
class MemoryStream : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<char> bytes) : data (std::move (bytes)) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override;
    tresult PLUGIN_API tell (int64* pos) override;

    std::vector<char> data;
    int64 position = 0;
};

// Parameter changes for one process call: one queue per parameter, points in order.
class ParameterChanges : public Vst::IParameterChanges
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override;
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override;

    void add (Vst::ParamID id, double value);
    void clear() { queues.clear(); }

    class Queue : public Vst::IParamValueQueue
    {
    public:
        explicit Queue (Vst::ParamID idIn) : id (idIn) {}
        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }
        tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override;
        tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override;

        Vst::ParamID id;
        std::vector<std::pair<int32, double>> points;
    };

    std::vector<std::unique_ptr<Queue>> queues;
};

// What Ardour keeps in a session for one plug-in.
struct SavedSession
{
    std::vector<std::pair<Vst::ParamID, double>> ports; // every automatable parameter's value
    MemoryStream componentState, controllerState;
    int lastFactoryProgram = -1;                         // -1: none chosen through the host
};

class ArdourLikeHost : public Vst::IComponentHandler,
                       public Vst::IHostApplication,
                       public IPlugFrame,
                       public Linux::IRunLoop
{
public:
    ArdourLikeHost (IPluginFactory& factory, double sampleRate, int blockSize);
    ~ArdourLikeHost();

    ArdourLikeHost (const ArdourLikeHost&) = delete;
    ArdourLikeHost& operator= (const ArdourLikeHost&) = delete;

    bool loaded() const { return component != nullptr && controller != nullptr; }

    // The generic parameter list: every automatable parameter but the program change.
    int parameterCount() const { return (int) parameterIds.size(); }
    int indexOf (const std::string& title) const;
    Vst::ParamID idOf (int index) const { return parameterIds[(size_t) index]; }
    double programStep() const;

    // The value the host shows, pushing a pending one to the controller first.
    double getParameter (int index);
    // The host's own control of the parameter (its slider), which only an edit
    // announced by the plug-in moves.
    double controlValue (int index);
    // The host's own control moved: the value goes to the processor with the next block.
    void setParameter (int index, double value);
    // The plug-in's own text for a value of the parameter.
    std::string parameterText (int index, double value) const;
    // The text of the component's saved state: what the processor itself holds.
    std::string componentStateText();

    // A factory program chosen from the preset menu, under the host's lock;
    // then the host's controls read their values again.
    void loadFactoryProgram (int program);

    // Session save and reopen. restore is for a fresh instance.
    SavedSession save();
    void restore (const SavedSession& session);

    // Process calls on an audio thread with this input; returns the output of channel 0.
    std::vector<float> process (const std::vector<float>& input, int blockSize);
    std::vector<float> processSilence (int numSamples, int blockSize);

    // The editor opened in an X11 window of our own, and closed again.
    bool openEditor();
    void closeEditor();
    // Serves the plug-in's file descriptors and timers on this thread while the editor is open.
    void runLoop (std::chrono::milliseconds duration);

    std::atomic<bool> sessionMarkedChanged { false };
    std::vector<ReentrantCall> reentrantCalls;
    std::vector<std::string> handlerCalls;       // every call the plug-in made on the host, in order
    // Calls from a thread of the plug-in's own while the GUI thread was inside a
    // call into the plug-in: they race the host's own work on the plug-in.
    std::vector<ReentrantCall> racingCalls;
    int restartsThatWouldHang = 0;

    // IComponentHandler
    tresult PLUGIN_API beginEdit (Vst::ParamID id) override;
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override;
    tresult PLUGIN_API endEdit (Vst::ParamID id) override;
    tresult PLUGIN_API restartComponent (int32 flags) override;

    // IHostApplication
    tresult PLUGIN_API getName (Vst::String128 name) override;
    tresult PLUGIN_API createInstance (TUID cid, TUID iid, void** obj) override;

    // IPlugFrame
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override;

    // Linux::IRunLoop
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override;
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override;
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override;
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    // Marks a stretch in which the host is inside a call into the plug-in.
    struct InsideCall
    {
        InsideCall (ArdourLikeHost& h, const char* what) : host (h), previous (h.insideCall.exchange (what)) {}
        ~InsideCall() { host.insideCall = previous; }
        ArdourLikeHost& host;
        const char* previous;
    };

    void noteHandlerCall (const std::string& what);
    void queueForProcessor (Vst::ParamID id, double value);
    void updateShadowData();
    void setProgram (int program);
    void activate();
    void deactivate();

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IAudioProcessor* audioProcessor = nullptr;
    IPlugView* view = nullptr;
    unsigned long window = 0;
    void* display = nullptr;

    double rate;
    int maximumBlock;
    bool active = false;

    std::vector<Vst::ParamID> parameterIds;
    std::map<Vst::ParamID, int> indexOfId;
    std::vector<double> shadow, controls;
    std::vector<bool> updateController;
    Vst::ParamID programId = Vst::kNoParamId;
    int programCount = 0;

    ParameterChanges inputChanges, outputChanges;
    int lastFactoryProgram = -1;

    std::mutex queueLock, recordLock;
    std::timed_mutex hostLock;
    std::thread::id lockOwner;
    const std::thread::id guiThread = std::this_thread::get_id();
    std::thread::id audioThread;
    std::atomic<const char*> insideCall { nullptr };

    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
    };
    std::vector<std::pair<Linux::IEventHandler*, int>> eventHandlers;
    std::vector<Timer> timers;
};
} // namespace qel::test::vst3
