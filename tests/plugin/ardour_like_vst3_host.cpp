// The interface identifiers are defined in this file only.
#define INIT_CLASS_IID
#include "tests/plugin/ardour_like_vst3_host.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qel::test::vst3
{
namespace
{
using Clock = std::chrono::steady_clock;

// Returns the interface only when queryInterface reports kResultOk; a null object gives nullptr.
// Under VST3's reference-counting rules a successful query adds a reference, which is why the
// destructor releases the connection points it gets this way.
template <typename Interface>
Interface* queryFrom (FUnknown* object)
{
    void* result = nullptr;
    if (object != nullptr && object->queryInterface (Interface::iid, &result) == kResultOk)
        return static_cast<Interface*> (result);
    return nullptr;
}

// Copies at most 127 characters and always ends with a terminator. Each char is widened to TChar;
// "Ardour", for example, fills slots 0..5 and puts the terminator in slot 6.
void copyToString128 (const char* text, Vst::String128 destination)
{
    size_t i = 0;
    for (; text[i] != 0 && i < 127; ++i)
        destination[i] = (Vst::TChar) text[i];
    destination[i] = 0;
}

// Errors on the display are reported and survived, as a desktop host's toolkit does.
int reportXError (Display*, XErrorEvent* error)
{
    // Returning 0 lets Xlib carry on after the message.
    std::fprintf (stderr, "X error %d (request %d) ignored\n", (int) error->error_code, (int) error->request_code);
    return 0;
}

// Narrows each TChar to a char by a plain cast, stopping at the terminator or after all 128 slots.
std::string fromString128 (const Vst::String128 text)
{
    std::string result;
    for (size_t i = 0; i < 128 && text[i] != 0; ++i)
        result += (char) text[i];
    return result;
}
} // namespace

IPluginFactory* loadFactory (const std::string& sharedLibraryPath)
{
    // One entry per path, so a library is opened and its ModuleEntry run only once. A null factory
    // from GetPluginFactory is also stored. Failures before that point are not stored, so they are
    // tried again on the next call.
    static std::map<std::string, IPluginFactory*> loadedModules;
    if (auto found = loadedModules.find (sharedLibraryPath); found != loadedModules.end())
        return found->second;

    // RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps the library's symbols out
    // of the lookup for later loads.
    auto* handle = dlopen (sharedLibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return nullptr;

    using ModuleEntry = bool (*) (void*);
    using GetFactory = IPluginFactory* (*) ();
    // ModuleEntry must succeed with the library handle before the factory is asked for.
    if (auto entry = (ModuleEntry) dlsym (handle, "ModuleEntry"); entry == nullptr || ! entry (handle))
        return nullptr;

    auto getFactory = (GetFactory) dlsym (handle, "GetPluginFactory");
    auto* factory = getFactory != nullptr ? getFactory() : nullptr;
    loadedModules[sharedLibraryPath] = factory;
    return factory;
}

//==============================================================================
tresult PLUGIN_API MemoryStream::queryInterface (const TUID iid, void** obj)
{
    // Answers only for IBStream and FUnknown.
    if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    // Never negative, even if position were past the end of data.
    const auto available = std::max<int64> (0, (int64) data.size() - position);
    // A negative request reads nothing. At the end of the stream the call still returns kResultOk,
    // with 0 bytes read. For example, size 10, position 8 and a request for 5 read 2 bytes.
    const auto n = (int32) std::min<int64> (std::max (numBytes, 0), available);
    if (n > 0)
        std::memcpy (buffer, data.data() + position, (size_t) n);
    position += n;
    if (numBytesRead != nullptr)
        *numBytesRead = n;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    // A negative count is refused before any change to data or position.
    if (numBytes < 0)
        return kInvalidArgument;
    // Writing past the end grows data to cover position + numBytes; bytes inside it are
    // overwritten in place.
    if ((size_t) (position + numBytes) > data.size())
        data.resize ((size_t) (position + numBytes));
    std::memcpy (data.data() + position, buffer, (size_t) numBytes);
    position += numBytes;
    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek (int64 pos, int32 mode, int64* result)
{
    // Any mode other than set or current is taken as relative to the end.
    const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) data.size();
    // The result is clamped to 0..size, so a seek past either end stops at that end.
    position = std::clamp<int64> (base + pos, 0, (int64) data.size());
    if (result != nullptr)
        *result = position;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell (int64* pos)
{
    if (pos != nullptr)
        *pos = position;
    return kResultOk;
}

//==============================================================================
tresult PLUGIN_API ParameterChanges::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, Vst::IParameterChanges::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
    // An index outside the queue list gives nullptr.
    return index >= 0 && index < (int32) queues.size() ? queues[(size_t) index].get() : nullptr;
}

// Keeps one queue per parameter id: a repeated id returns the existing queue and its index instead
// of adding another.
Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    for (size_t i = 0; i < queues.size(); ++i)
        if (queues[i]->id == id)
        {
            index = (int32) i;
            return queues[i].get();
        }
    queues.push_back (std::make_unique<Queue> (id));
    index = (int32) queues.size() - 1;
    return queues.back().get();
}

void ParameterChanges::add (Vst::ParamID id, double value)
{
    int32 index = 0;
    // Each call appends a point at sample offset 0. Several values for one id before the next
    // block pile up in the same queue.
    addParameterData (id, index)->addPoint (0, value, index);
}

tresult PLUGIN_API ParameterChanges::Queue::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, Vst::IParamValueQueue::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API ParameterChanges::Queue::getPoint (int32 index, int32& offset, Vst::ParamValue& value)
{
    // An index outside the points gives kResultFalse and leaves offset and value untouched.
    if (index < 0 || index >= (int32) points.size())
        return kResultFalse;
    offset = points[(size_t) index].first;
    value = points[(size_t) index].second;
    return kResultTrue;
}

tresult PLUGIN_API ParameterChanges::Queue::addPoint (int32 offset, Vst::ParamValue value, int32& index)
{
    // Appended in call order, without sorting by offset.
    points.emplace_back (offset, value);
    index = (int32) points.size() - 1;
    return kResultTrue;
}

//==============================================================================
ArdourLikeHost::ArdourLikeHost (IPluginFactory& factory, double sampleRate, int blockSize)
    : rate (sampleRate), maximumBlock (blockSize)
{
    // Takes the first class whose category is an audio effect, and stops as soon as a component is
    // created.
    for (int32 i = 0; i < factory.countClasses() && component == nullptr; ++i)
    {
        PClassInfo info;
        if (factory.getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            factory.createInstance (info.cid, Vst::IComponent::iid, (void**) &component);
    }
    // If no component is found or it fails to initialise, construction stops here and later calls
    // find the remaining pointers unset.
    if (component == nullptr || component->initialize (static_cast<Vst::IHostApplication*> (this)) != kResultOk)
        return;

    // A plug-in may implement the controller on the component itself. Only if it does not is a
    // separate controller class created and initialised.
    controller = queryFrom<Vst::IEditController> (component);
    if (controller == nullptr)
    {
        TUID controllerClass;
        if (component->getControllerClassId (controllerClass) == kResultTrue)
            factory.createInstance (controllerClass, Vst::IEditController::iid, (void**) &controller);
        if (controller == nullptr)
            return;
        controller->initialize (static_cast<Vst::IHostApplication*> (this));
    }

    auto* componentPoint = queryFrom<Vst::IConnectionPoint> (component);
    auto* controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        // Connected both ways so that messages can pass in either direction.
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }
    controller->setComponentHandler (this);
    audioProcessor = queryFrom<Vst::IAudioProcessor> (component);

    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (controller->getParameterInfo (i, info) != kResultOk)
            continue;
        // The program-change parameter is kept apart from the parameter list. Its step count plus
        // one gives the number of programs: a step count of 7 means 8 programs.
        if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
        {
            programId = info.id;
            programCount = info.stepCount + 1;
            continue;
        }
        // Ardour lists the automatable ones and leaves out the wrapper's MIDI controller stand-ins.
        if ((info.flags & Vst::ParameterInfo::kCanAutomate) == 0 || fromString128 (info.title).rfind ("MIDI CC ", 0) == 0)
            continue;
        // parameterIds, shadow, controls and updateController are parallel vectors indexed alike,
        // and indexOfId maps a plug-in id to that index.
        indexOfId[info.id] = (int) parameterIds.size();
        parameterIds.push_back (info.id);
        shadow.push_back (info.defaultNormalizedValue);
        controls.push_back (info.defaultNormalizedValue);
        updateController.push_back (false);
    }

    // Ardour brings the controller in line with the component at once.
    MemoryStream state;
    // Writing the state leaves the stream at its end, so it is rewound before the controller reads
    // it.
    if (component->getState (&state) == kResultOk)
    {
        state.seek (0, IBStream::kIBSeekSet, nullptr);
        // While this lives, it names the call in progress, so component-handler calls made during
        // it are classified by noteHandlerCall.
        const InsideCall inside (*this, "setComponentState");
        controller->setComponentState (&state);
    }

    // Realtime, 32-bit samples, using the block size and rate given to the constructor.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maximumBlock, rate };
    audioProcessor->setupProcessing (setup);
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    audioProcessor->setBusArrangements (&stereo, 1, &stereo, 1);
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    // Every event input bus is switched on, so the plug-in can receive events.
    for (int32 i = 0; i < component->getBusCount (Vst::kEvent, Vst::kInput); ++i)
        component->activateBus (Vst::kEvent, Vst::kInput, i, true);
    activate();
}

ArdourLikeHost::~ArdourLikeHost()
{
    // The editor is closed first, so its view is removed before the controller it came from is
    // terminated.
    closeEditor();
    if (component == nullptr)
        return;
    deactivate();
    if (controller != nullptr)
    {
        auto* componentPoint = queryFrom<Vst::IConnectionPoint> (component);
        auto* controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
            componentPoint->release();
            controllerPoint->release();
        }
        // The handler is cleared before terminate, so the controller holds no pointer to this host
        // afterwards.
        controller->setComponentHandler (nullptr);
        controller->terminate();
        controller->release();
    }
    if (audioProcessor != nullptr)
        audioProcessor->release();
    component->terminate();
    component->release();
}

void ArdourLikeHost::activate()
{
    // Idempotent. setActive comes before setProcessing here, and deactivate undoes them in reverse
    // order.
    if (active)
        return;
    const InsideCall inside (*this, "setActive");
    component->setActive (true);
    audioProcessor->setProcessing (true);
    active = true;
}

void ArdourLikeHost::deactivate()
{
    if (! active)
        return;
    const InsideCall inside (*this, "setActive");
    audioProcessor->setProcessing (false);
    component->setActive (false);
    active = false;
}

// Finds the host index whose parameter title matches exactly by scanning the controller's
// parameter list for each host parameter; it returns -1 when nothing matches.
int ArdourLikeHost::indexOf (const std::string& title) const
{
    for (size_t i = 0; i < parameterIds.size(); ++i)
    {
        Vst::ParameterInfo info {};
        for (int32 p = 0; p < controller->getParameterCount(); ++p)
            if (controller->getParameterInfo (p, info) == kResultOk && info.id == parameterIds[i])
                if (fromString128 (info.title) == title)
                    return (int) i;
    }
    return -1;
}

// The normalised distance between adjacent programs: with 8 programs the step is 1/7, so program 3
// is 3/7. With one program or none it is 1.0.
double ArdourLikeHost::programStep() const { return programCount > 1 ? 1.0 / (programCount - 1) : 1.0; }

void ArdourLikeHost::queueForProcessor (Vst::ParamID id, double value)
{
    // Taken under queueLock because the audio thread swaps inputChanges out under the same lock.
    const std::lock_guard<std::mutex> lock (queueLock);
    inputChanges.add (id, value);
}

// Reads the value and its pending-push flag under the lock and clears the flag. The controller is
// called only after the lock is released, so any handler call it triggers can take queueLock
// itself.
double ArdourLikeHost::getParameter (int index)
{
    double value;
    bool push;
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        value = shadow[(size_t) index];
        push = updateController[(size_t) index];
        updateController[(size_t) index] = false;
    }
    if (push)
    {
        const InsideCall inside (*this, "setParamNormalized");
        controller->setParamNormalized (parameterIds[(size_t) index], value);
    }
    return value;
}

// The value goes to the processor's queue at once and is recorded as both shown and set. The
// controller receives it only at the next getParameter for this index.
void ArdourLikeHost::setParameter (int index, double value)
{
    queueForProcessor (parameterIds[(size_t) index], value);
    const std::lock_guard<std::mutex> lock (queueLock);
    shadow[(size_t) index] = value;
    controls[(size_t) index] = value;
    updateController[(size_t) index] = true;
}

// Only setParameter and performEdit change controls. Values reported by the processor or read back
// from the controller update shadow only, so this returns the last value set by the host or the
// plug-in's editor.
double ArdourLikeHost::controlValue (int index)
{
    const std::lock_guard<std::mutex> lock (queueLock);
    return controls[(size_t) index];
}

std::string ArdourLikeHost::parameterText (int index, double value) const
{
    Vst::String128 text {};
    controller->getParamStringByValue (parameterIds[(size_t) index], value, text);
    return fromString128 (text);
}

// A state shorter than the 8-byte header gives an empty string. Otherwise the text runs up to its
// first NUL.
std::string ArdourLikeHost::componentStateText()
{
    MemoryStream state;
    const InsideCall inside (*this, "getState");
    component->getState (&state);
    // The framework's binary XML: a magic number, the text's length, the text.
    if (state.data.size() < 8)
        return {};
    std::string text (state.data.begin() + 8, state.data.end());
    return text.substr (0, text.find ('\0'));
}

// The program parameter is not among parameterIds, so it goes straight to both the processor queue
// and the controller, with no shadow copy.
void ArdourLikeHost::setProgram (int program)
{
    const double value = program * programStep();
    queueForProcessor (programId, value);
    controller->setParamNormalized (programId, value);
}

void ArdourLikeHost::loadFactoryProgram (int program)
{
    {
        // hostLock is held while the program is chosen. lockOwner marks this thread, so a
        // restartComponent raised from inside setProgram is counted instead of waiting on the
        // lock.
        const std::lock_guard<std::timed_mutex> lock (hostLock);
        lockOwner = std::this_thread::get_id();
        const InsideCall inside (*this, "load_preset");
        setProgram (program);
        // Cleared before the lock is released, so later restarts from this thread wait normally.
        lockOwner = {};
    }
    lastFactoryProgram = program;
    sessionMarkedChanged = true;

    // Ardour's controls then read their values again, pushing any value the
    // host still holds for the controller.
    for (int i = 0; i < parameterCount(); ++i)
        getParameter (i);
}

SavedSession ArdourLikeHost::save()
{
    SavedSession session;
    // Each value is read through getParameter, so any push still pending reaches the controller
    // before the states are taken.
    for (int i = 0; i < parameterCount(); ++i)
        session.ports.emplace_back (parameterIds[(size_t) i], getParameter (i));
    const InsideCall inside (*this, "getState");
    component->getState (&session.componentState);
    controller->getState (&session.controllerState);
    session.lastFactoryProgram = lastFactoryProgram;
    return session;
}

// Restores in this order: the program parameter, then each saved port value, then component state.
// The same stream, rewound, then goes to the controller's setComponentState, followed by
// controller state. Finally the shadow values are refreshed from the controller.
void ArdourLikeHost::restore (const SavedSession& session)
{
    {
        const InsideCall inside (*this, "set_state");
        // Only when the session recorded a factory program and the plug-in has a program
        // parameter.
        if (session.lastFactoryProgram >= 0 && programId != Vst::kNoParamId)
            controller->setParamNormalized (programId, session.lastFactoryProgram * programStep());
    }

    for (const auto& [id, value] : session.ports)
        if (auto found = indexOfId.find (id); found != indexOfId.end())
            setParameter (found->second, value);

    {
        const InsideCall inside (*this, "load_state");
        MemoryStream componentState (session.componentState.data), controllerState (session.controllerState.data);
        component->setState (&componentState);
        // component->setState read the stream to its end, so it is rewound before the controller
        // reads the same bytes.
        componentState.seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (&componentState);
        controller->setState (&controllerState);
    }
    updateShadowData();

    lastFactoryProgram = session.lastFactoryProgram;
    // A session that has just been opened is unchanged.
    sessionMarkedChanged = false;
}

// Every parameter whose controller value differs from shadow is queued for the processor and
// shadowed. No controller push is flagged, since the controller is where the value came from. The
// controller is read outside the lock, which is taken per parameter.
void ArdourLikeHost::updateShadowData()
{
    for (size_t i = 0; i < parameterIds.size(); ++i)
    {
        const double value = controller->getParamNormalized (parameterIds[i]);
        const std::lock_guard<std::mutex> lock (queueLock);
        if (shadow[i] != value)
        {
            inputChanges.add (parameterIds[i], value);
            shadow[i] = value;
        }
    }
}

std::vector<float> ArdourLikeHost::process (const std::vector<float>& input, int blockSize)
{
    std::vector<float> output (input.size());
    // Processing runs on its own thread, so audioThread differs from the caller's thread. The
    // thread is joined before returning.
    std::thread audio ([&] {
        {
            const std::lock_guard<std::mutex> lock (recordLock);
            audioThread = std::this_thread::get_id();
        }
        std::vector<float> left ((size_t) maximumBlock), right ((size_t) maximumBlock);
        float* channels[2] = { left.data(), right.data() };
        for (size_t done = 0; done < input.size();)
        {
            // Blocks are at most the smaller of blockSize and the prepared maximum, and the last
            // block takes what remains. For example, 1000 samples at 256 run as 256, 256, 256,
            // 232.
            const auto n = std::min ((size_t) std::min (blockSize, maximumBlock), input.size() - done);
            // The mono input is copied into both channels, and only the left channel is copied
            // back out.
            std::copy_n (input.begin() + (long) done, n, left.begin());
            std::copy_n (input.begin() + (long) done, n, right.begin());

            ParameterChanges changes;
            {
                const std::lock_guard<std::mutex> lock (queueLock);
                // The pending queues are taken in one swap, leaving inputChanges empty for changes
                // made during this block.
                std::swap (changes.queues, inputChanges.queues);
            }
            // Reset every block, so only this block's reports are read below.
            outputChanges.clear();

            Vst::AudioBusBuffers in, out;
            in.numChannels = out.numChannels = 2;
            // The same buffers serve as input and output, so the plug-in processes in place.
            in.channelBuffers32 = out.channelBuffers32 = channels;
            Vst::ProcessContext context {};
            // Only the tempo field is marked valid, fixed at 120.
            context.state = Vst::ProcessContext::kTempoValid;
            context.sampleRate = rate;
            context.tempo = 120.0;
            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = (int32) n;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &in;
            data.outputs = &out;
            data.inputParameterChanges = &changes;
            data.outputParameterChanges = &outputChanges;
            data.processContext = &context;
            audioProcessor->process (data);

            // What the plug-in reports is what the host shows from now on.
            const std::lock_guard<std::mutex> lock (queueLock);
            for (auto& queue : outputChanges.queues)
                if (auto found = indexOfId.find (queue->id); found != indexOfId.end() && ! queue->points.empty())
                {
                    // Only the last point in each reported queue counts. A changed value is
                    // shadowed and flagged for the controller.
                    const auto value = queue->points.back().second;
                    if (shadow[(size_t) found->second] != value)
                    {
                        shadow[(size_t) found->second] = value;
                        updateController[(size_t) found->second] = true;
                    }
                }

            std::copy_n (left.begin(), n, output.begin() + (long) done);
            done += n;
        }
    });
    audio.join();
    return output;
}

std::vector<float> ArdourLikeHost::processSilence (int numSamples, int blockSize)
{
    // The silence is handed to process, so the block splitting and parameter exchange are the same
    // as for real input.
    return process (std::vector<float> ((size_t) numSamples, 0.0f), blockSize);
}

//==============================================================================
void ArdourLikeHost::noteHandlerCall (const std::string& what)
{
    // Every handler call is recorded. During a named InsideCall, a call from the GUI thread is
    // filed as re-entrant, and one from a thread that is neither GUI nor audio as racing. Calls
    // from the audio thread are not classified.
    const std::lock_guard<std::mutex> lock (recordLock);
    handlerCalls.push_back (what);
    const auto thread = std::this_thread::get_id();
    const char* during = insideCall.load();
    if (during == nullptr)
        return;
    if (thread == guiThread)
        reentrantCalls.push_back ({ what, during });
    else if (thread != audioThread)
        racingCalls.push_back ({ what, during });
}

tresult PLUGIN_API ArdourLikeHost::beginEdit (Vst::ParamID)
{
    noteHandlerCall ("beginEdit");
    return kResultOk;
}

tresult PLUGIN_API ArdourLikeHost::endEdit (Vst::ParamID)
{
    noteHandlerCall ("endEdit");
    return kResultOk;
}

tresult PLUGIN_API ArdourLikeHost::performEdit (Vst::ParamID id, Vst::ParamValue value)
{
    noteHandlerCall ("performEdit");
    // An id outside the host's list (the program parameter or a left-out one) is not queued, but
    // it still marks the session changed below.
    if (auto found = indexOfId.find (id); found != indexOfId.end())
    {
        queueForProcessor (id, value);
        const std::lock_guard<std::mutex> lock (queueLock);
        shadow[(size_t) found->second] = value;
        controls[(size_t) found->second] = value;
        updateController[(size_t) found->second] = true;
    }
    // Ardour takes it as an edit on the plug-in's own panel.
    sessionMarkedChanged = true;
    return kResultOk;
}

tresult PLUGIN_API ArdourLikeHost::restartComponent (int32 flags)
{
    noteHandlerCall ("restartComponent");

    // Ardour waits here for the lock that choosing a program holds: from the
    // same thread that is a hang, which is recorded instead of waited for.
    if (lockOwner == std::this_thread::get_id())
    {
        ++restartsThatWouldHang;
        return kResultFalse;
    }
    // Otherwise it waits up to 5 seconds for hostLock. A timeout is counted in the same way, and
    // the restart is refused.
    std::unique_lock<std::timed_mutex> lock (hostLock, std::chrono::seconds (5));
    if (! lock.owns_lock())
    {
        ++restartsThatWouldHang;
        return kResultFalse;
    }

    // Parameter changes refresh the shadow values from the controller. Latency changes or a reload
    // restart processing by deactivating and reactivating.
    if ((flags & Vst::kParamValuesChanged) != 0)
        updateShadowData();
    if ((flags & (Vst::kLatencyChanged | Vst::kReloadComponent)) != 0)
    {
        deactivate();
        activate();
    }
    return kResultOk;
}

tresult PLUGIN_API ArdourLikeHost::getName (Vst::String128 name)
{
    // The host name the plug-in sees.
    copyToString128 ("Ardour", name);
    return kResultOk;
}

tresult PLUGIN_API ArdourLikeHost::createInstance (TUID, TUID, void** obj)
{
    *obj = nullptr;
    return kResultFalse;
}

tresult PLUGIN_API ArdourLikeHost::resizeView (IPlugView* resized, ViewRect* newSize)
{
    // Every requested size is accepted and handed straight back to the view.
    if (resized != nullptr && newSize != nullptr)
        resized->onSize (newSize);
    return kResultOk;
}

tresult PLUGIN_API ArdourLikeHost::queryInterface (const TUID iid, void** obj)
{
    // FUnknown resolves through IComponentHandler, so one base is picked without ambiguity.
    if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        *obj = static_cast<Vst::IComponentHandler*> (this);
    else if (FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid))
        *obj = static_cast<Vst::IHostApplication*> (this);
    else if (FUnknownPrivate::iidEqual (iid, IPlugFrame::iid))
        *obj = static_cast<IPlugFrame*> (this);
    else if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        *obj = static_cast<Linux::IRunLoop*> (this);
    else
    {
        *obj = nullptr;
        return kNoInterface;
    }
    return kResultOk;
}

//==============================================================================
bool ArdourLikeHost::openEditor()
{
    // Already open: nothing more is done.
    if (view != nullptr)
        return true;
    auto* x = XOpenDisplay (nullptr);
    if (x == nullptr)
        return false;
    // Installed before any window exists, so X errors from the embedding are reported and
    // survived, not fatal.
    XSetErrorHandler (reportXError);
    display = x;
    window = XCreateSimpleWindow (x, DefaultRootWindow (x), 0, 0, 1240, 880, 0, 0, 0);
    XMapWindow (x, window);
    XFlush (x);

    view = controller->createView (Vst::ViewType::kEditor);
    // Only views that embed in an X11 window are supported. On failure the window stays open until
    // closeEditor.
    if (view == nullptr || view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
        return false;
    view->setFrame (this);
    const InsideCall inside (*this, "attached");
    // The X window id is passed as the parent, and true is returned only if attaching succeeds.
    return view->attached ((void*) window, kPlatformTypeX11EmbedWindowID) == kResultOk;
}

void ArdourLikeHost::closeEditor()
{
    if (view != nullptr)
    {
        {
            const InsideCall inside (*this, "removed");
            // The view is removed and released before its window and display are destroyed.
            view->removed();
        }
        view->setFrame (nullptr);
        view->release();
        view = nullptr;
    }
    if (display != nullptr)
    {
        XDestroyWindow ((Display*) display, window);
        XCloseDisplay ((Display*) display);
        display = nullptr;
    }
}

void ArdourLikeHost::runLoop (std::chrono::milliseconds duration)
{
    const auto end = Clock::now() + duration;
    while (Clock::now() < end)
    {
        // Copies of the handler and timer lists are walked, so callbacks may register or
        // unregister during the pass.
        const auto handlers = eventHandlers;
        std::vector<pollfd> fds;
        for (const auto& [handler, fd] : handlers)
            fds.push_back ({ fd, POLLIN, 0 });
        // Waits at most 2 ms for input, so timers are still checked when no descriptor is ready.
        poll (fds.data(), fds.size(), 2);
        for (size_t i = 0; i < fds.size(); ++i)
            if ((fds[i].revents & POLLIN) != 0)
                handlers[i].first->onFDIsSet (handlers[i].second);

        const auto now = Clock::now();
        const auto due = timers;
        for (const auto& timer : due)
            if (timer.due <= now)
            {
                // The due time is moved on in the live list before onTimer runs. A 16 ms timer
                // that fires at t is next due at t + 16 ms, counted from the check, not the last
                // due time.
                for (auto& t : timers)
                    if (t.handler == timer.handler)
                        t.due = now + t.interval;
                timer.handler->onTimer();
            }
    }
}

tresult PLUGIN_API ArdourLikeHost::registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    eventHandlers.emplace_back (handler, fd);
    return kResultOk;
}

tresult PLUGIN_API ArdourLikeHost::unregisterEventHandler (Linux::IEventHandler* handler)
{
    eventHandlers.erase (std::remove_if (eventHandlers.begin(), eventHandlers.end(),
                                         [handler] (const auto& entry) { return entry.first == handler; }),
                         eventHandlers.end());
    return kResultOk;
}

tresult PLUGIN_API ArdourLikeHost::registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    // Intervals are at least 1 ms, so a zero interval does not fire on every pass.
    const auto interval = std::chrono::milliseconds (std::max<Linux::TimerInterval> (1, milliseconds));
    timers.push_back ({ handler, interval, Clock::now() + interval });
    return kResultOk;
}

tresult PLUGIN_API ArdourLikeHost::unregisterTimer (Linux::ITimerHandler* handler)
{
    // Removes every timer registered for this handler.
    timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const Timer& t) { return t.handler == handler; }),
                  timers.end());
    return kResultOk;
}
} // namespace qel::test::vst3
