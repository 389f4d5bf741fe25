/*
 * Stores monitor and log records in one SQLite file and serves them to the uploader. Records with
 * a block are collected in batches under pendingMutex_; a serial queue takes each batch, makes
 * missing contents, writes everything in as few transactions as the disk allows, then answers the
 * blocks. Deletes of delivered rows ride along in those batches. The synchronous forms go to the
 * DAOs on the calling thread instead. homeMutex_ guards which database file is current and
 * lossMutex_ the loss counts, and memory bounds, a size limit and a short disk are met by giving
 * up log records first.
 */
#include "monitoring/ZRMCacheManager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "monitoring/ZRMLogSink.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Clock.h"

// The instance is allocated and not deleted, so queue tasks and detached helper threads that are
// still running while the process ends do not find it destroyed.
ZRMCacheManager& ZRMCacheManager::shareInstance() {
    static ZRMCacheManager* instance = new ZRMCacheManager();
    return *instance;
}

// Neither DAO holds a database of its own: each asks the shared source, which looks at the home
// folder again before it hands out the current one. The captured this stays valid because the
// single instance is not deleted.
ZRMCacheManager::ZRMCacheManager()
    : queue_(platform::dispatch::createSerialQueue("ZRMDB.cache." + description())),
      monitorRecordDao_(std::make_shared<ZRMMonitorRecordDao>()),
      loggerRecordDao_(std::make_shared<ZRMLoggerRecordDao>()) {
    // Must come first: it gives database_ its first value, and the methods below dereference that
    // pointer without a check.
    followHome();
    auto source = [this] {
        followHome();
        std::lock_guard lk(homeMutex_);
        return database_;
    };
    monitorRecordDao_->setDatabaseSource(source);
    loggerRecordDao_->setDatabaseSource(source);
    std::atexit(&ZRMCacheManager::closeAtExit);
}

// Waits for the queued work before exiting_ is set, because writeBatch skips its writes once the
// flag is up; the other order would drop the batches still waiting. On the store's own queue the
// wait is left out, since a serial queue waiting for itself would hang.
void ZRMCacheManager::closeAtExit() {
    auto& m = shareInstance();
    if (platform::dispatch::Queue::current() != m.queue_.get()) m.queue_->sync([] {});
    m.exiting_ = true;
    std::shared_ptr<ZRMDatabaseQueue> database;
    {
        // Only the pointer is copied under homeMutex_; the closing itself, which may take long,
        // runs without the lock.
        std::lock_guard lk(m.homeMutex_);
        database = m.database_;
    }
    database->closeForGood();
}

// Opens a new database queue when the application's home folder differs from the one last seen,
// and otherwise returns without change. Users of the former queue keep it alive through their own
// shared_ptr. The settings below must be repeated for each new queue.
void ZRMCacheManager::followHome() {
    const std::string home = platform::AppFolders::home();
    std::lock_guard lk(homeMutex_);
    // Once exiting_ is set the present database stays, even if the home folder changes, so that no
    // second file is opened after closeForGood.
    if (database_ && (home == home_ || exiting_)) return;
    home_ = home;
    databasePath_ = platform::AppFolders::documents() + "/ZRMDatabase.sqlite";
    database_ = ZRMDatabaseQueue::databaseQueueWithPath(databasePath_);
    database_->setCreatesFolder(true);
    database_->setKeepsConnectionOpen(true);
    database_->setSetsAsideDamagedFile(true);
    database_->setRoomMaker([this](ZRMDatabase& db, int round) { return giveUpLogRows(db, round); });
}

// Callers keep this number together with the row ids they read and hand both to deleteDelivered,
// which refuses the ids when the number has changed.
std::uint64_t ZRMCacheManager::fileGeneration() {
    followHome();
    std::lock_guard lk(homeMutex_);
    return database_->generation();
}

std::string ZRMCacheManager::databasePath() {
    followHome();
    std::lock_guard lk(homeMutex_);
    return databasePath_;
}

const std::shared_ptr<ZRMMonitorRecordDao>& ZRMCacheManager::monitorRecordDao() {
    followHome();
    return monitorRecordDao_;
}

const std::shared_ptr<ZRMLoggerRecordDao>& ZRMCacheManager::loggerRecordDao() {
    followHome();
    return loggerRecordDao_;
}

// Closing the open batch and queueing the task happen under one lock, the same one under which
// batches are queued. Store A, then a task, then store B therefore run as batch {A}, the task,
// batch {B}; without the reset B would join A's batch and be written before the task.
void ZRMCacheManager::submit(std::function<void()> task) {
    auto& m = shareInstance();
    std::lock_guard lk(m.pendingMutex_);
    m.openBatch_.reset();  // stores queued after this task are written after it
    m.queue_->async(std::move(task));
}

// ---- queued stores ----

namespace {
// The rank is an index into waitingLogs_, where lower ranks give way first. The comparison is
// case-sensitive, and a text that matches none of the five ranks as "info", 2.
int levelRank(const std::string& level) {
    static const char* const kLevels[] = {"verbose", "debug", "info", "warn", "error"};
    for (int i = 0; i < 5; ++i)
        if (level == kLevels[i]) return i;
    return 2;
}
}  // namespace

// Each counter is loaded by itself, so the values can be from slightly different moments while the
// queue is writing. The braces fill the first values by position: their order has to follow the
// order Pace expects.
ZRMCacheManager::Pace ZRMCacheManager::pace() const {
    Pace p{storedRecords_.load(), batches_.load(),        writingNanos_.load(),     buildingNanos_.load(),
           databaseNanos_.load(), checkingNanos_.load(), longestHoldNanos_.load(), holdsOver1ms_.load(),
           holdsOver10ms_.load(), longestTransactionNanos_.load(), longestCheckNanos_.load()};
    p.uploadReads = uploadReads_.load();
    p.uploadWrites = uploadWrites_.load();
    p.deletesWithStores = deletesWithStores_.load();
    p.uploadReadNanos = uploadReadNanos_.load();
    p.uploadReadBesideNanos = uploadReadBesideNanos_.load();
    p.uploadReadQueueNanos = uploadReadQueueNanos_.load();
    p.uploadWriteNanos = uploadWriteNanos_.load();
    p.storeWaitNanos = storeWaitNanos_.load();
    p.longestStoreWaitNanos = longestStoreWaitNanos_.load();
    return p;
}

// Relaxed order is enough here, as these counters are only summed and no other data is published
// through them.
void ZRMCacheManager::noteUploadRead(std::int64_t heldNanos, std::int64_t besideNanos) {
    uploadReads_.fetch_add(1, std::memory_order_relaxed);
    uploadReadNanos_.fetch_add(heldNanos, std::memory_order_relaxed);
    uploadReadBesideNanos_.fetch_add(besideNanos, std::memory_order_relaxed);
}

void ZRMCacheManager::noteUploadWrite(std::int64_t heldNanos) {
    uploadWrites_.fetch_add(1, std::memory_order_relaxed);
    uploadWriteNanos_.fetch_add(heldNanos, std::memory_order_relaxed);
}

// Measures by difference: the thread's running totals are taken before and after the read, so 500
// before and 800 after adds 300. This holds only while read() does its database work on the
// calling thread.
template <class F>
auto ZRMCacheManager::readForUpload(F&& read) {
    const std::int64_t held = ZRMDatabaseQueue::threadHoldNanos(), beside = ZRMDatabaseQueue::threadReadBesideNanos();
    auto out = read();
    shareInstance().noteUploadRead(ZRMDatabaseQueue::threadHoldNanos() - held,
                                   ZRMDatabaseQueue::threadReadBesideNanos() - beside);
    return out;
}

template <class Read, class Block>
void ZRMCacheManager::submitUploadRead(Read read, Block block) {
    // Only the read is timed, not the block. The block runs on the store's queue, so a slow one
    // delays the batches behind it.
    submit([read = std::move(read), block = std::move(block)] {
        const auto started = std::chrono::steady_clock::now();
        auto records = read();
        shareInstance().uploadReadQueueNanos_ +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
        if (block) block(records);
    });
}

// The time is noted whether the write succeeded or not; the result is passed through unchanged.
template <class F>
bool ZRMCacheManager::writeForUpload(F&& write) {
    const std::int64_t held = ZRMDatabaseQueue::threadHoldNanos();
    const bool ok = write();
    shareInstance().noteUploadWrite(ZRMDatabaseQueue::threadHoldNanos() - held);
    return ok;
}

// The two limits are counted independently: a hold of 12 ms raises both counters, one of exactly 1
// ms neither.
void ZRMCacheManager::noteHold(std::int64_t nanos) {
    if (nanos > 1'000'000) holdsOver1ms_.fetch_add(1, std::memory_order_relaxed);
    if (nanos > 10'000'000) holdsOver10ms_.fetch_add(1, std::memory_order_relaxed);
    std::int64_t seen = longestHoldNanos_.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends either when this value is stored or when
    // another thread has stored one at least as large.
    while (nanos > seen && !longestHoldNanos_.compare_exchange_weak(seen, nanos, std::memory_order_relaxed)) {
    }
}

// Puts one store into the open batch and returns without waiting for the database. The caller's
// block is answered later on the queue, except during exit, when it gets false at once on the
// calling thread.
void ZRMCacheManager::enqueueStore(PendingStore store) {
    if (exiting_) {
        if (store.block) store.block(false);
        return;
    }
    // Real time, whatever the clock of the tests says.
    const auto entered = std::chrono::steady_clock::now();
    // Its destructor notes how long the caller was held, and so covers the early return after
    // makeRoom as well as the normal end.
    struct Hold {
        ZRMCacheManager& m;
        std::chrono::steady_clock::time_point entered;
        ~Hold() {
            m.noteHold(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - entered).count());
        }
    } hold{*this, entered};
    bool lost = false;
    {
        std::unique_lock lk(pendingMutex_);
        // False means that nothing is left to queue: the record was refused and there is no block
        // to answer. A refused record that has a block passes on as an empty entry, so that
        // writeBatch can answer it.
        if (!makeRoom(store, lk, lost)) return;
        // The batch is chosen only after makeRoom, which may release the lock while it waits; a
        // batch looked up earlier could have been taken by the queue meanwhile.
        openBatchLocked(true);
        lastStoreQueued_ = entered.time_since_epoch().count();
        // An entry that gave way takes no part in the counts or in waitingLogs_, and writeBatch
        // leaves it out of its subtraction for the same reason.
        if (!store.gaveWay) {
            ++waitingStores_;
            waitingBytes_ += store.bytes;
            // The size before the push is the index this store is about to get. It stays right
            // because waiting batches are only appended to, and the raw batch pointer stays valid
            // because writeBatch removes these entries under the same lock.
            if (store.logger) waitingLogs_[store.level].push_back({openBatch_.get(), openBatch_->stores.size()});
        }
        openBatch_->stores.push_back(std::move(store));
    }
    if (lost) noteLost(1, 0, "the store fell behind by more than twice what may wait");
}

// The caller holds pendingMutex_. The limit of stores per transaction applies only when a store is
// to be added; a delete may join a full batch. The queued task has its own shared_ptr, so the
// batch outlives a reset of openBatch_.
ZRMCacheManager::StoreBatch& ZRMCacheManager::openBatchLocked(bool forStore) {
    if (!openBatch_ || (forStore && openBatch_->stores.size() >= kMaxStoresPerTransaction)) {
        openBatch_ = std::make_shared<StoreBatch>();
        waiting_.push_back(openBatch_);
        queue_->async([this, batch = openBatch_] { writeBatch(batch); });
    }
    // Deletes that wait for stores go with the first batch there is.
    for (auto& d : parkedDeletes_) openBatch_->deletes.push_back(std::move(d));
    parkedDeletes_.clear();
    return *openBatch_;
}

bool ZRMCacheManager::deleteDeliveredMonitors(const std::vector<std::int64_t>& ids, std::uint64_t generation) {
    return shareInstance().deleteDelivered(true, ids, generation);
}

bool ZRMCacheManager::deleteDeliveredLoggers(const std::vector<std::int64_t>& ids, std::uint64_t generation) {
    return shareInstance().deleteDelivered(false, ids, generation);
}

// Blocks the caller until the batch that carries the delete has run, and returns whether all its
// rows went. An empty list, an exit in progress and a generation other than the current file's
// give false.
bool ZRMCacheManager::deleteDelivered(bool monitors, const std::vector<std::int64_t>& ids, std::uint64_t generation) {
    if (ids.empty() || exiting_) return false;
    if (platform::dispatch::Queue::current() == queue_.get()) {
        // Its own queue cannot wait for itself.
        if (fileGeneration() != generation) return false;
        auto& dao = monitors ? static_cast<ZRMRecordDao&>(*monitorRecordDao_) : *loggerRecordDao_;
        return writeForUpload([&] { return dao.deleteRecordsByIds(ids); });
    }
    // Shared by the waiting caller and the batch's answer: the caller can wake and return while
    // the answering thread is still inside notify_all or releasing the mutex, so neither may own
    // it alone.
    struct Answer {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<bool> ok;
    };
    auto answer = std::make_shared<Answer>();
    PendingDelete d{monitors, ids, generation, [answer](bool ok) {
                        std::lock_guard alk(answer->mutex);
                        answer->ok = ok;
                        answer->cv.notify_all();
                    }};
    std::uint64_t ticket = 0;
    bool parked = false;
    {
        std::lock_guard lk(pendingMutex_);
        // The delete is moved into a container below, so the ticket is what identifies it
        // afterwards among the parked ones.
        d.ticket = ticket = ++deleteTickets_;
        // With the next transaction to run, not behind all that wait. None waiting: while stores
        // come, the delete waits a little for the next of them rather than take a commit of its own;
        // on an idle store it goes at once.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        parked = waiting_.empty() &&
                 now - lastStoreQueued_ < std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(kDeleteWait)).count();
        // Any batch still in waiting_ has not been taken: writeBatch removes it there and takes
        // its deletes under this same lock, so a delete added here cannot miss its transaction.
        if (!waiting_.empty())
            waiting_.front()->deletes.push_back(std::move(d));
        else if (parked)
            parkedDeletes_.push_back(std::move(d));
        else
            openBatchLocked(false).deletes.push_back(std::move(d));
    }
    ++deletesWithStores_;
    std::unique_lock lk(answer->mutex);
    // A timeout without an answer makes wait_for return false; an answer within the time skips the
    // block. Only parked deletes need this limit, as the others are already in a queued batch.
    if (parked && !answer->cv.wait_for(lk, std::chrono::duration<double>(kDeleteWait), [&] { return answer->ok.has_value(); })) {
        // The answer's mutex is released first, so that a batch that took the delete in the
        // meantime can answer, and the two mutexes are not held together.
        lk.unlock();
        {
            std::lock_guard plk(pendingMutex_);
            // Still waiting for a store: it goes in a batch of its own (which also takes the others).
            if (std::any_of(parkedDeletes_.begin(), parkedDeletes_.end(), [&](const PendingDelete& p) { return p.ticket == ticket; }))
                openBatchLocked(false);
        }
        lk.lock();
    }
    // Returns at once if the answer came during the parked wait, since the predicate is tested
    // before sleeping.
    answer->cv.wait(lk, [&] { return answer->ok.has_value(); });  // every batch answers all it holds
    return *answer->ok;
}

// Asks whether the bound would be passed with this store included, so a count exactly at
// kMaxWaitingStores already refuses the next one for factor 1. The byte bound works the same way,
// and passing either is enough. The caller holds pendingMutex_.
bool ZRMCacheManager::overBoundLocked(const PendingStore& store, std::size_t factor) const {
    return waitingStores_ + 1 > factor * kMaxWaitingStores || waitingBytes_ + store.bytes > factor * kMaxWaitingBytes;
}

// Returns true when the store is still to be queued, either as a record or, after being refused,
// as a bare entry whose block needs its answer. It may release and retake lk while waiting, so the
// caller must not rely on state read before the call.
bool ZRMCacheManager::makeRoom(PendingStore& store, std::unique_lock<std::mutex>& lk, bool& lost) {
    // The entry stays in its batch with its record removed, because taking it out would shift the
    // indexes kept in waitingLogs_. Its block stays too and is answered false in turn. counted is
    // false for the incoming store, which has not been added to the waiting counts yet.
    auto giveWay = [this](PendingStore& p, bool counted) {
        p.gaveWay = true;
        p.logger.reset();
        p.content = nullptr;
        if (counted) {
            --waitingStores_;
            waitingBytes_ -= p.bytes;
        }
        ++droppedSinceLine_;
        ++dropped_;
    };
    while (overBoundLocked(store, 1)) {
        // The lowest level that waits, the oldest of it.
        int level = 0;
        while (level < 5 && waitingLogs_[level].empty()) ++level;
        // An incoming log gives way itself unless it ranks above the lowest one waiting. With a
        // debug line (1) as the lowest, another debug line is refused, while an info line (2)
        // pushes the waiting one out. A monitor record pushes out logs of whatever level.
        if (store.logger && (level == 5 || store.level <= level)) {
            giveWay(store, false);
            return static_cast<bool>(store.block);
        }
        // Reached by a monitor record when no log is left that could give way.
        if (level == 5) break;
        // Copied before the pop, which destroys the front element. One victim may not free enough
        // bytes, so the loop tests the bound again.
        const WaitingLog victim = waitingLogs_[level].front();
        waitingLogs_[level].pop_front();
        giveWay(victim.batch->stores[victim.index], true);
    }
    if (!overBoundLocked(store, 1)) return true;
    // Only monitor records wait. The main thread and the store's own queue (which makes room) do not
    // wait; other callers wait a little for the queue to catch up.
    const bool mayWait =
        platform::dispatch::Queue::current() != queue_.get() && !platform::dispatch::MainQueue::isMainThread();
    // The wait releases the lock, which lets writeBatch lower the counts; its notify on roomCv_
    // then wakes this thread to test the bound again.
    if (mayWait)
        roomCv_.wait_for(lk, std::chrono::duration<double>(kMaxMonitorWait), [&] { return !overBoundLocked(store, 1); });
    // Between one and two times the bound a monitor record is accepted anyway, with or without a
    // wait; only beyond twice the bound is it refused.
    if (!overBoundLocked(store, 2)) return true;
    store.gaveWay = true;
    store.monitor.reset();
    store.content = nullptr;
    lost = true;
    return static_cast<bool>(store.block);
}

namespace {

// Threads that make contents along with the store's queue, one batch at a time. Like the store they
// live as long as the process, idle between batches.
class ContentBuilders {
public:
    // helpers is the number of extra threads; the thread that calls run works as well.
    explicit ContentBuilders(unsigned helpers) : helpers_(helpers) {}

    // job(i) for every i in [0, n), on this thread and the helpers; returns when every job ran.
    void run(std::size_t n, const std::function<void(std::size_t)>& job) {
        // One round at a time: job_, count_ and next_ belong to the running round, so run must not
        // be entered by a second thread before it has returned. An exception thrown by a job on a
        // helper would end the process.
        std::unique_lock lk(mutex_);
        while (started_ < helpers_) {
            // seen is captured before round_ is raised below, so a thread that starts late still
            // finds a new round and takes part. With the raised number it would sleep through this
            // round and busy_ would not reach 0.
            std::thread([this, seen = round_] { loop(seen); }).detach();
            ++started_;
        }
        // The round's fields are set under the mutex before round_ changes; a helper reads them
        // after it has held the mutex and seen the new number.
        job_ = &job;
        count_ = n;
        next_ = 0;
        busy_ = helpers_;
        ++round_;
        wake_.notify_all();
        lk.unlock();
        drain();
        lk.lock();
        // Waits for the helpers themselves, not merely for the jobs: one that found nothing to do
        // may still be reading job_ and count_, and job refers to an object of the caller.
        idle_.wait(lk, [this] { return busy_ == 0; });
        job_ = nullptr;
    }

private:
    void drain() {
        // fetch_add gives each index to one thread. For three jobs on two threads the values 0, 1
        // and 2 run, and 3 and 4 each end one thread's loop.
        for (std::size_t i; (i = next_.fetch_add(1)) < count_;) (*job_)(i);
    }
    void loop(std::uint64_t seen) {
        std::unique_lock lk(mutex_);
        for (;;) {
            // Comparing round numbers covers both spurious wake-ups and a notify sent before this
            // thread was waiting.
            wake_.wait(lk, [&] { return round_ != seen; });
            seen = round_;
            lk.unlock();
            drain();
            lk.lock();
            if (--busy_ == 0) idle_.notify_all();
        }
    }

    const unsigned helpers_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    // started_ counts the threads created so far, busy_ the helpers that have not finished the
    // current round.
    unsigned started_ = 0, busy_ = 0;
    std::uint64_t round_ = 0;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
};

}  // namespace

// Each content is made from what its caller captured, so they are made side by side; the records
// are still written in order.
void ZRMCacheManager::buildContents(std::vector<PendingStore>& stores, const std::vector<std::size_t>& live,
                                    std::vector<char>& built) {
    // Positions in stores of the live entries whose text is still to be made. Each belongs to
    // exactly one job, so the jobs share no entry and need no lock.
    std::vector<std::size_t> todo;
    for (std::size_t i : live)
        if (stores[i].content) todo.push_back(i);
    auto job = [&](std::size_t k) {
        auto& p = stores[todo[k]];
        // A builder may return no text: the store is then marked as not built, and writeBatch
        // neither inserts it nor counts it as lost, but answers its block with false.
        if (auto text = p.content()) (p.monitor ? p.monitor->content : p.logger->content) = std::move(*text);
        else built[todo[k]] = 0;
        // Frees what the builder captured as soon as its text is made.
        p.content = nullptr;
    };
    // A few are made sooner than helpers wake.
    constexpr std::size_t kAlone = 16;
    // With fewer than two builders there would be no helper at all, so the queue's thread does the
    // work alone.
    if (todo.size() < kAlone || kContentBuilders < 2) {
        for (std::size_t k = 0; k < todo.size(); ++k) job(k);
        return;
    }
    // Created at the first large batch and not deleted, because the detached threads go on using
    // it. Only the store's serial queue gets here, which keeps the rounds from overlapping.
    static auto* builders = new ContentBuilders(kContentBuilders - 1);
    builders->run(todo.size(), job);
}

// Runs on the store's queue, once for each batch: takes the entries, makes contents, writes,
// lowers the waiting counts, answers the blocks and finally checks the size. Locks are held only
// for the first and the counting step.
void ZRMCacheManager::writeBatch(const std::shared_ptr<StoreBatch>& batch) {
    const auto startedReal = std::chrono::steady_clock::now();
    std::vector<PendingStore> stores;
    std::vector<PendingDelete> deletes;
    {
        std::lock_guard lk(pendingMutex_);
        // From here the batch is closed: being neither in waiting_ nor the open one, it can get no
        // further stores or deletes, so its vectors can be moved out.
        std::erase(waiting_, batch);
        if (openBatch_ == batch) openBatch_.reset();
        stores = std::move(batch->stores);
        deletes = std::move(batch->deletes);
        // Batches are taken in the order they were queued: this one's logs are the oldest.
        for (auto& logs : waitingLogs_)
            while (!logs.empty() && logs.front().batch == batch.get()) logs.pop_front();
    }
    // live holds positions in stores. done and built are indexed by the position in stores,
    // stepDone by the position in live; for entries 0 to 2 with entry 1 given up, live is {0, 2}
    // and stepDone[1] belongs to entry 2.
    std::vector<std::size_t> live;
    bool monitors = false, logs = false;
    for (std::size_t i = 0; i < stores.size(); ++i) {
        if (stores[i].gaveWay) continue;
        live.push_back(i);
        (stores[i].monitor ? monitors : logs) = true;
    }
    // Starts as not stored, so entries that gave way, a batch met during exit and a file that
    // could not be opened all answer false without further code.
    std::vector<char> done(stores.size(), 0);
    // Contents left to the store's queue are made here, by the queue and its helpers, outside any lock.
    std::vector<char> built(stores.size(), 1);
    bool shortOfRoom = false, troubled = false;
    auto since = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t).count();
    };
    auto phase = std::chrono::steady_clock::now();
    if (!exiting_) buildContents(stores, live, built);
    buildingNanos_ += since(phase);
    std::vector<char> deleted(deletes.size(), 0);
    if ((!live.empty() || !deletes.empty()) && !exiting_) {
        for (const auto& d : deletes) (d.monitors ? monitors : logs) = true;
        // A table that this batch does not need counts as present. If one table cannot be created,
        // only the steps for that table fail and the others are still written.
        const bool monitorTable = !monitors || monitorRecordDao_->createTableIfNotCreated();
        const bool logTable = !logs || loggerRecordDao_->createTableIfNotCreated();
        // Both DAOs take their database from the same source, which is why one transaction can
        // carry rows for both tables.
        std::shared_ptr<ZRMDatabaseQueue> database = monitorRecordDao_->database();
        std::vector<char> stepDone;
        std::string failure;
        phase = std::chrono::steady_clock::now();
        ++batches_;
        const std::int64_t waitedBefore = ZRMDatabaseQueue::threadWaitNanos();
        database->inDatabase([&](ZRMDatabase* db) {
            // stepDone stays empty on this path, so each live record whose content was made is
            // counted as lost below, and the deletes keep their answer of false.
            if (!db) {
                failure = "the database file could not be opened";
                return;
            }
            // Deletes of delivered rows go into the first transaction, only in the file they were
            // read from: in another one the same ids name other rows.
            std::vector<std::pair<std::size_t, std::size_t>> deleteSteps;  // (delete, id)
            // Flattens the deletes into one step for each id: lists of 2 and 1 ids give (0,0),
            // (0,1), (1,0). A delete from another generation contributes no step.
            for (std::size_t i = 0; i < deletes.size(); ++i)
                if (deletes[i].generation == database->generation())
                    for (std::size_t k = 0; k < deletes[i].ids.size(); ++k) deleteSteps.emplace_back(i, k);
            std::vector<char> deleteDone;
            // One transaction; on a disk short of room, transactions of a few pages each, so that
            // the write-ahead log stays short.
            stepDone.assign(live.size(), 0);
            const bool short_ = db->isShortOfRoom();
            shortOfRoom = short_;
            bool first = true;
            // Goes on while stores remain, and runs once without stores when the batch has only
            // deletes. The deletes belong to the first round alone.
            for (std::size_t from = 0, to = 0; from < live.size() || (first && !deleteSteps.empty()); from = to, first = false) {
                if (from < live.size()) {
                    // The first store of a chunk is taken whatever its size, so one larger than
                    // the limit still gets a transaction and the loop advances. On a short disk,
                    // stores of 60, 30 and 30 percent of the limit become two transactions, {60,
                    // 30} and {30}; otherwise a single one takes all.
                    to = from + 1;
                    std::size_t bytes = stores[live[from]].bytes;
                    while (to < live.size() &&
                           (!short_ || bytes + stores[live[to]].bytes <= ZRMDatabase::kShortTransactionBytes))
                        bytes += stores[live[to++]].bytes;
                }
                const std::size_t storeSteps = to - from, extra = first ? deleteSteps.size() : 0;
                std::vector<char> chunkDone;
                ZRMRecordDao::runInTransaction(
                    *db, storeSteps + extra,
                    [&](ZRMDatabase& d, std::size_t k) {
                        // Steps are numbered with the stores first and the deletes after them:
                        // with 3 stores and 2 deletes, 0 to 2 insert and 3 and 4 delete.
                        if (k >= storeSteps) {
                            const auto [i, id] = deleteSteps[k - storeSteps];
                            if (deletes[i].monitors) return monitorTable && monitorRecordDao_->deleteRecord(d, deletes[i].ids[id]);
                            return logTable && loggerRecordDao_->deleteRecord(d, deletes[i].ids[id]);
                        }
                        const auto& p = stores[live[from + k]];
                        if (!built[live[from + k]]) return false;
                        if (p.monitor) return monitorTable && monitorRecordDao_->insertRecord(d, p.monitor);
                        return logTable && loggerRecordDao_->insertRecord(d, p.logger);
                    },
                    chunkDone,
                    // Free pages beyond the slack go back in the same commit, as after any delete.
                    extra > 0 ? std::function<void(ZRMDatabase&)>([](ZRMDatabase& d) {
                        if (d.isIncremental()) d.vacuumBeyondSlack();
                    })
                              : nullptr,
                    [&](std::size_t k) { return k < storeSteps && !stores[live[from + k]].monitor; });
                // Splits the flags the same way the steps were numbered: the first storeSteps go
                // to this chunk's place in stepDone, the remainder to the deletes.
                std::copy(chunkDone.begin(), chunkDone.begin() + static_cast<std::ptrdiff_t>(storeSteps),
                          stepDone.begin() + static_cast<std::ptrdiff_t>(from));
                if (extra > 0) deleteDone.assign(chunkDone.begin() + static_cast<std::ptrdiff_t>(storeSteps), chunkDone.end());
            }
            failure = db->lastErrorMessage();
            if (!deleteSteps.empty()) {
                // Assumes success and then withdraws it: one failed id makes the answer for its
                // whole delete false. Deletes that had no step because of their generation are
                // withdrawn by the loop after that.
                std::fill(deleted.begin(), deleted.end(), 1);
                for (std::size_t k = 0; k < deleteSteps.size(); ++k)
                    if (!deleteDone[k]) deleted[deleteSteps[k].first] = 0;
                for (std::size_t i = 0; i < deletes.size(); ++i)
                    if (deletes[i].generation != database->generation()) deleted[i] = 0;
                db->checkpointIfLagging();
            }
        });
        // Includes the time spent waiting for the database, which is also kept separately in
        // storeWaitNanos_.
        const std::int64_t took = since(phase);
        const std::int64_t waited = ZRMDatabaseQueue::threadWaitNanos() - waitedBefore;
        storeWaitNanos_ += waited;
        longestStoreWaitNanos_ = std::max(longestStoreWaitNanos_.load(), waited);  // written on the queue only
        databaseNanos_ += took;
        longestTransactionNanos_ = std::max(longestTransactionNanos_.load(), took);  // written on the queue only
        for (std::size_t k = 0; k < stepDone.size(); ++k) done[live[k]] = stepDone[k];
        std::size_t lostMonitors = 0, lostLogs = 0, stored = 0;
        for (std::size_t i : live) {
            if (done[i]) ++stored;
            else if (built[i]) ++(stores[i].monitor ? lostMonitors : lostLogs);
        }
        // Must come before noteStored: in a batch that stored some records and lost others, the
        // fault phase is then opened and closed in the same pass instead of staying open until a
        // later success.
        if (lostMonitors + lostLogs > 0) noteLost(lostMonitors, lostLogs, failure);
        troubled = troubled || lostMonitors + lostLogs > 0;
        for (std::size_t i : live)
            if (done[i]) writtenSinceCheck_ += stores[i].bytes;
        if (stored > 0) noteStored();
        storedRecords_ += stored;
    }
    writingNanos_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - startedReal).count();
    std::uint64_t dropped = 0;
    {
        std::lock_guard lk(pendingMutex_);
        // Subtracted only now, after the write, so records being written still count against the
        // memory bounds. Entries that gave way were subtracted in makeRoom or not counted at all.
        for (const auto& p : stores) {
            if (p.gaveWay) continue;
            --waitingStores_;
            waitingBytes_ -= p.bytes;
        }
        // At most one line a second under a lasting flood.
        const std::int64_t now = platform::Clock::monotonicNanos();
        // After a line reporting 40 dropped records, 5 more within the same second stay in
        // droppedSinceLine_ and are reported by a later batch. The swap also puts the count back
        // to 0.
        if (droppedSinceLine_ > 0 && (lastDropLine_ == 0 || now - lastDropLine_ >= 1'000'000'000)) {
            std::swap(dropped, droppedSinceLine_);
            lastDropLine_ = now;
        }
    }
    roomCv_.notify_all();
    if (dropped > 0)
        ZRMLogSink::printConsoleLine("ZRMCacheManager 待存记录过多，" + std::to_string(dropped) + " 条日志记录未存");
    // Blocks run here on the store's queue with no lock held, so one may queue further stores.
    // They are called in the order in which the stores were queued.
    for (std::size_t i = 0; i < stores.size(); ++i)
        if (stores[i].block) stores[i].block(done[i] != 0);
    for (std::size_t i = 0; i < deletes.size(); ++i) deletes[i].block(deleted[i] != 0);
    // One size check for the whole batch: each store of it would have queued one here. Its page
    // bound and reserve follow the free space, which others' files change slowly: they are looked at
    // every kRecheckBytes written or kRecheckSeconds, and after every batch while the disk is short
    // of room or a store failed. In between the size rule reads the sizes on disk alone.
    phase = std::chrono::steady_clock::now();
    if (troubled || shortOfRoom || writtenSinceCheck_ >= kRecheckBytes ||
        phase - lastFullCheck_ >= std::chrono::duration<double>(kRecheckSeconds)) {
        writtenSinceCheck_ = 0;
        lastFullCheck_ = phase;
        checkDatabaseSize();
    } else if (static_cast<std::uintmax_t>(sizeOnDisk()) >= kDatabaseSizeLimit) {
        // The counters of the full check are left alone here, so its own interval goes on
        // unchanged.
        checkDatabaseSize();
    }
    const std::int64_t checked = since(phase);
    checkingNanos_ += checked;
    longestCheckNanos_ = std::max(longestCheckNanos_.load(), checked);
}

// A missing list and an empty one give the same empty result. Only A to Z are changed; other bytes
// stay as they are.
ZRMCacheManager::Levels ZRMCacheManager::lowercased(const Levels& levels) {
    std::vector<std::string> out;
    if (levels) {
        out.reserve(levels->size());
        for (std::string level : *levels) {
            for (char& c : level)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            out.push_back(std::move(level));
        }
    }
    return out;
}

// Running an empty task synchronously returns once everything queued before it is done. On the
// store's own queue it returns at once, and what is queued behind the current task is still
// unwritten.
void ZRMCacheManager::waitForQueuedStores() {
    auto& m = shareInstance();
    if (platform::dispatch::Queue::current() != m.queue_.get()) m.queue_->sync([] {});
}

// Closes the connection only after the queued batches have run. The pointer is copied first so
// that homeMutex_ is not held while the database closes.
void ZRMCacheManager::flush() {
    auto& m = shareInstance();
    waitForQueuedStores();
    std::shared_ptr<ZRMDatabaseQueue> database;
    {
        std::lock_guard lk(m.homeMutex_);
        database = m.database_;
    }
    database->close();
}

// ---- size check ----

void ZRMCacheManager::adjustDatabaseSize() {
    // Queued like other tasks, so it sees the size after the stores that were already waiting, and
    // it ends the open batch.
    submit([] { shareInstance().checkDatabaseSize(); });
}

// The size is what the store occupies on disk (the file, its log and its journal), or what the file
// holds when that is more: with a write-ahead log the file itself grows only when the log is written
// back. Sizes that cannot be read count as 0.
void ZRMCacheManager::checkDatabaseSize() {
    followHome();
    std::shared_ptr<ZRMDatabaseQueue> database;
    {
        std::lock_guard lk(homeMutex_);
        database = database_;
    }
    std::int64_t size = 0;
    // If the file cannot be opened, size stays 0 and the check ends below without deleting.
    database->inDatabase([&](ZRMDatabase* db) {
        if (!db) return;
        size = std::max(db->occupiedSize(), db->logicalSize());
        // Others' files grow too: the bound follows the free space, and the reserve comes back once
        // there is room for it.
        db->keepReserve();
        db->boundToFreeSpace();
    });
    if (size < static_cast<std::int64_t>(kDatabaseSizeLimit)) return;
    // Only log rows are given up for the size limit; monitor records are not touched here.
    if (!loggerRecordDao_->deleteHalfLogger()) ZRMLogSink::printConsoleLine("ZRMCacheManager 日志对半删除失败");
}

// Reads file sizes without opening the database. A file that is missing or unreadable adds
// nothing: 3 MB of data, a 1 MB log and no journal give 4 MB.
std::int64_t ZRMCacheManager::sizeOnDisk() {
    const std::string path = databasePath();
    std::int64_t size = 0;
    for (const char* suffix : {"", "-wal", "-journal"}) {
        std::error_code ec;
        const auto n = std::filesystem::file_size(path + suffix, ec);
        if (!ec) size += static_cast<std::int64_t>(n);
    }
    return size;
}

// ---- room, and what is lost ----

bool ZRMCacheManager::giveUpLogRows(ZRMDatabase& db, int round) {
    // The disk may have room again (a page bound set while it had little): then nothing goes.
    db.boundToFreeSpace();
    // Called by the database queue when room is needed. Returning true says that there is room or
    // that rows were given up, false that nothing could be freed. The result sets below sit in
    // their own braces, so that no open read is left to hold up the checkpoints.
    std::int64_t pages = 0, bound = 0;
    {
        ZRMResultSet rs = db.executeQuery("PRAGMA page_count");
        if (rs.next()) pages = rs.longLongIntForColumnIndex(0);
    }
    {
        ZRMResultSet rs = db.executeQuery("PRAGMA max_page_count");
        if (rs.next()) bound = rs.longLongIntForColumnIndex(0);
    }
    constexpr std::int64_t kFewPages = 16;
    // Only the first round may stop here. With 100 pages used of 200 allowed nothing is given up;
    // with 190 used, 10 are left, which is not more than 16, and the method goes on. In later
    // rounds free pages alone have not helped.
    if (round == 0 && bound - pages > kFewPages) return true;
    // Others took the room: the reserve goes, the log starts over from its beginning (writing it
    // back takes the room the reserve gave), and then log rows go.
    db.releaseReserve();
    db.executeUpdate("PRAGMA wal_checkpoint(RESTART)");
    const std::string table = loggerRecordDao_->tableName();
    std::int64_t n = 0;
    {
        ZRMResultSet rs = db.executeQuery("SELECT COUNT(recordId) FROM " + table);
        if (rs.next()) n = rs.longLongIntForColumnIndex(0);
        if (rs.failed()) return false;
    }
    if (n == 0) return false;
    // The first two rounds give up half the rows, rounded up, so 3 of 5; from round 2 on all of
    // them go.
    const std::int64_t rows = round < 2 ? n / 2 + n % 2 : n;
    // In small steps, each written back and its log emptied, so that no step needs more room than
    // a few pages: the disk may have next to none.
    constexpr std::int64_t kStep = 64;
    const std::string statement = ZRMLoggerRecordDao::halfDeletionStatement(table, ZRMDatabase::supportsDeleteLimit());
    std::int64_t deleted = 0;
    while (deleted < rows) {
        // 150 rows go in steps of 64, 64 and 22. A failed step ends the loop, but the steps before
        // it stand and are still reported.
        const std::int64_t step = std::min(kStep, rows - deleted);
        if (!db.executeUpdate(statement, {step})) break;
        deleted += step;
        db.executeUpdate("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    if (deleted == 0) return false;
    noteGivenUp(deleted);
    return true;
}

ZRMCacheManager::Losses ZRMCacheManager::losses() {
    std::lock_guard lk(lossMutex_);
    return losses_;
}

// The first loss opens a fault phase, which lasts until noteStored closes it. Later losses add to
// the same phase without another console line, and the reason kept is that of the first one.
void ZRMCacheManager::noteLost(std::size_t monitors, std::size_t logs, const std::string& reason) {
    bool opened = false;
    std::string why;
    {
        std::lock_guard lk(lossMutex_);
        losses_.monitors += monitors;
        losses_.logs += logs;
        phase_.monitors += monitors;
        phase_.logs += logs;
        if (phase_.reason.empty()) phase_.reason = reason.empty() ? "unknown" : reason;
        opened = !phase_.open;
        phase_.open = true;
        // Mirrors phase_.open so that noteStored, which runs after successful stores, can leave
        // without taking the lock.
        phaseOpen_ = true;
        why = phase_.reason;
    }
    if (opened) ZRMLogSink::printConsoleLine("ZRMCacheManager 记录无法写入（" + why + "），写入恢复前的记录将丢失");
}

// Log rows giving way is what a short disk is met with, as the size rule does: counted, said on the
// console and in one record at most once a minute, and told in the record of the next fault phase.
void ZRMCacheManager::noteGivenUp(std::int64_t rows) {
    std::uint64_t said = 0;
    {
        std::lock_guard lk(lossMutex_);
        losses_.logRowsGivenUp += static_cast<std::uint64_t>(rows);
        phase_.givenUp += static_cast<std::uint64_t>(rows);
        givenUpSinceLine_ += static_cast<std::uint64_t>(rows);
        const std::int64_t now = platform::Clock::monotonicNanos();
        // The first call speaks at once. If 64 rows are reported then and 30 more go ten seconds
        // later, those 30 wait in givenUpSinceLine_ for the first call at least a minute after the
        // line.
        if (lastGivenUpLine_ == 0 || now - lastGivenUpLine_ >= 60'000'000'000) {
            std::swap(said, givenUpSinceLine_);
            lastGivenUpLine_ = now;
        }
    }
    if (said == 0) return;
    const std::string line = "ZRMCacheManager 空间不足，" + std::to_string(said) + " 条日志记录让位";
    ZRMLogSink::printConsoleLine(line);
    ZRMLogSink::record(line);
}

// Ends an open fault phase with one line that gives the phase's own numbers, while the totals in
// losses_ keep running.
void ZRMCacheManager::noteStored() {
    if (!phaseOpen_) return;
    LossPhase ended;
    {
        std::lock_guard lk(lossMutex_);
        // Tested again under the lock, because another thread may have ended the phase after the
        // unlocked look above.
        if (!phase_.open) return;
        ended = std::move(phase_);
        phase_ = LossPhase{};
        phaseOpen_ = false;
    }
    const std::string line = "ZRMCacheManager 写入已恢复：丢失监控记录 " + std::to_string(ended.monitors) + " 条、日志记录 " +
                             std::to_string(ended.logs) + " 条，让位的已存日志记录 " + std::to_string(ended.givenUp) +
                             " 条（" + ended.reason + "）";
    // Written after lossMutex_ is released, from the copy in ended, so that output does not hold
    // up threads that are noting losses.
    ZRMLogSink::printConsoleLine(line);
    ZRMLogSink::record(line);
}

// ---- storing ----

bool ZRMCacheManager::cacheMonitor(const ZRMMonitorRecordRef& record) {
    // The size check is queued even for a null record. The insert itself runs on the calling
    // thread, so this record can reach the file before others still waiting in batches.
    adjustDatabaseSize();
    if (!record) return false;
    auto& m = shareInstance();
    const bool ok = m.monitorRecordDao_->insertRecords({record});
    if (ok)
        m.noteStored();
    else
        m.noteLost(1, 0, m.monitorRecordDao_->lastErrorMessage());
    return ok;
}

void ZRMCacheManager::cacheMonitor(const ZRMMonitorRecordRef& record, BoolBlock block) {
    if (!record) {
        // Goes through the queue so that the block gets its false there, after the stores queued
        // earlier, and not inside the caller's own call.
        submit([block = std::move(block)] {
            if (block) block(cacheMonitor(nullptr));
        });
        return;
    }
    PendingStore store;
    // An estimate of the memory held while the record waits; makeRoom adds it up against the byte
    // bound.
    store.bytes = sizeof(ZRMMonitorRecord) + record->content.value_or(std::string()).size();
    store.monitor = record;
    store.block = std::move(block);
    shareInstance().enqueueStore(std::move(store));
}

void ZRMCacheManager::cacheMonitor(const ZRMMonitorRecordRef& record, ContentBuilder content, std::size_t sizeHint,
                                   BoolBlock block) {
    if (!record || !content) {
        submit([block = std::move(block)] {
            if (block) block(cacheMonitor(nullptr));
        });
        return;
    }
    PendingStore store;
    // The text does not exist yet, so the caller's hint stands for its length in the byte bound.
    // The builder runs later, on the queue or a helper thread, and writes into the caller's
    // record: it must own what it uses, and the record must be left alone until then.
    store.bytes = sizeof(ZRMMonitorRecord) + sizeHint;
    store.monitor = record;
    store.content = std::move(content);
    store.block = std::move(block);
    shareInstance().enqueueStore(std::move(store));
}

bool ZRMCacheManager::cacheLogger(const ZRMLoggerRecordRef& record) {
    adjustDatabaseSize();
    if (!record) return false;
    auto& m = shareInstance();
    const bool ok = m.loggerRecordDao_->insertRecords({record});
    if (ok)
        m.noteStored();
    else
        m.noteLost(0, 1, m.loggerRecordDao_->lastErrorMessage());
    return ok;
}

void ZRMCacheManager::cacheLogger(const ZRMLoggerRecordRef& record, BoolBlock block) {
    if (!record) {
        submit([block = std::move(block)] {
            if (block) block(cacheLogger(nullptr));
        });
        return;
    }
    PendingStore store;
    store.bytes = sizeof(ZRMLoggerRecord) + record->content.value_or(std::string()).size();
    // The level decides which waiting logs makeRoom gives up first; monitor records have no use
    // for it.
    store.level = levelRank(record->level);
    store.logger = record;
    store.block = std::move(block);
    shareInstance().enqueueStore(std::move(store));
}

void ZRMCacheManager::cacheLogger(const ZRMLoggerRecordRef& record, ContentBuilder content, std::size_t sizeHint,
                                  BoolBlock block) {
    if (!record || !content) {
        submit([block = std::move(block)] {
            if (block) block(cacheLogger(nullptr));
        });
        return;
    }
    PendingStore store;
    store.bytes = sizeof(ZRMLoggerRecord) + sizeHint;
    store.level = levelRank(record->level);
    store.logger = record;
    store.content = std::move(content);
    store.block = std::move(block);
    shareInstance().enqueueStore(std::move(store));
}

// ---- monitor records ----

std::optional<ZRMMonitorRecords> ZRMCacheManager::getHighPriorityAndNotUploadedMonitorRecordsWithCount(std::int64_t count) {
    // Reads on the calling thread without waiting for the queue, so records still waiting in a
    // batch are not in the result.
    return readForUpload([&] { return shareInstance().monitorRecordDao_->queryHighPriorityAndNotUploadedRecordsWithCount(count); });
}

void ZRMCacheManager::getHighPriorityAndNotUploadedMonitorRecordsWithCount(std::int64_t count, MonitorRecordsBlock block) {
    // The read takes its turn on the store's queue, so it sees the records whose batches were
    // queued before it.
    submitUploadRead([count] { return getHighPriorityAndNotUploadedMonitorRecordsWithCount(count); }, std::move(block));
}

std::optional<ZRMMonitorRecords> ZRMCacheManager::getMonitorRecordsWithStartId(std::int64_t startId, std::int64_t count) {
    return readForUpload([&] { return shareInstance().monitorRecordDao_->queryRecordsWithStartId(startId, count); });
}

void ZRMCacheManager::getMonitorRecordsWithStartId(std::int64_t startId, std::int64_t count, MonitorRecordsBlock block) {
    submitUploadRead([startId, count] { return getMonitorRecordsWithStartId(startId, count); }, std::move(block));
}

std::optional<ZRMMonitorRecords> ZRMCacheManager::getMonitorRecordsWithStartId(std::int64_t startId, std::int64_t count,
                                                                                std::int32_t uploadFlag) {
    return readForUpload([&] { return shareInstance().monitorRecordDao_->queryRecordsWithStartId(startId, count, uploadFlag); });
}

void ZRMCacheManager::getMonitorRecordsWithStartId(std::int64_t startId, std::int64_t count, std::int32_t uploadFlag,
                                                   MonitorRecordsBlock block) {
    submitUploadRead([startId, count, uploadFlag] { return getMonitorRecordsWithStartId(startId, count, uploadFlag); }, std::move(block));
}

bool ZRMCacheManager::deleteMonitor(const ZRMMonitorRecords& records) {
    // Does not compare file generations as deleteDelivered does, so the records have to come from
    // the current file.
    return writeForUpload([&] { return shareInstance().monitorRecordDao_->deleteRecords(records); });
}

void ZRMCacheManager::deleteMonitor(const ZRMMonitorRecords& records, BoolBlock block) {
    submit([records, block = std::move(block)] {
        const bool ok = deleteMonitor(records);
        if (block) block(ok);
    });
}

// Records that have used up their attempts are deleted, the others rewritten. With urgency 2 a
// record goes at uploadCount 3 but stays at 2; with urgency 1 it goes at 1; other urgencies are
// rewritten whatever their count.
bool ZRMCacheManager::updateMonitor(const ZRMMonitorRecords& records) {
    ZRMMonitorRecords discard;
    ZRMMonitorRecords rewrite;
    for (const auto& r : records) {
        const bool spent = r && ((r->urgency == 2 && r->uploadCount > 2) || (r->urgency == 1 && r->uploadCount > 0));
        (spent ? discard : rewrite).push_back(r);
    }
    auto& dao = *shareInstance().monitorRecordDao_;
    return writeForUpload([&] {
        // The two results are computed separately, so a failed delete does not keep the others
        // from being rewritten. An empty group counts as done.
        const bool discarded = discard.empty() || dao.deleteRecords(discard);
        const bool rewritten = rewrite.empty() || dao.updateRecords(rewrite);
        return discarded && rewritten;
    });
}

void ZRMCacheManager::updateMonitor(const ZRMMonitorRecords& records, BoolBlock block) {
    submit([records, block = std::move(block)] {
        const bool ok = updateMonitor(records);
        if (block) block(ok);
    });
}

// ---- log records ----

std::optional<ZRMLoggerRecords> ZRMCacheManager::getLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                                                const std::optional<platform::Date>& endDate,
                                                                                std::int64_t startId, std::int64_t count,
                                                                                const Levels& levels) {
    // Level names are lowered before the query, so callers may pass them in capitals.
    return readForUpload([&] {
        return shareInstance().loggerRecordDao_->queryRecordsWithStartDate(startDate, endDate, startId, count,
                                                                           lowercased(levels));
    });
}

void ZRMCacheManager::getLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                    const std::optional<platform::Date>& endDate, std::int64_t startId,
                                                    std::int64_t count, const Levels& levels, LoggerRecordsBlock block) {
    // The arguments are references that may be gone when the task runs, hence the capture by value
    // of the dates and levels.
    submit([=, block = std::move(block)] {
        auto records = getLoggerRecordsWithStartDate(startDate, endDate, startId, count, levels);
        if (block) block(records);
    });
}

std::optional<ZRMLoggerRecords> ZRMCacheManager::getLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                                                const std::optional<platform::Date>& endDate,
                                                                                std::int64_t startId, std::int64_t count,
                                                                                std::int64_t uploadFlag,
                                                                                const Levels& levels) {
    return readForUpload([&] {
        return shareInstance().loggerRecordDao_->queryRecordsWithStartDate(startDate, endDate, startId, count,
                                                                           uploadFlag, lowercased(levels));
    });
}

void ZRMCacheManager::getLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                    const std::optional<platform::Date>& endDate, std::int64_t startId,
                                                    std::int64_t count, std::int64_t uploadFlag, const Levels& levels,
                                                    LoggerRecordsBlock block) {
    submit([=, block = std::move(block)] {
        auto records = getLoggerRecordsWithStartDate(startDate, endDate, startId, count, uploadFlag, levels);
        if (block) block(records);
    });
}

bool ZRMCacheManager::deleteLogger(const ZRMLoggerRecords& records) {
    return writeForUpload([&] { return shareInstance().loggerRecordDao_->deleteRecords(records); });
}

void ZRMCacheManager::deleteLogger(const ZRMLoggerRecords& records, BoolBlock block) {
    submit([records, block = std::move(block)] {
        const bool ok = deleteLogger(records);
        if (block) block(ok);
    });
}

bool ZRMCacheManager::updateLogger(const ZRMLoggerRecords& records) {
    // Unlike updateMonitor, this rewrites all the given records and discards none for their number
    // of attempts.
    return writeForUpload([&] { return shareInstance().loggerRecordDao_->updateRecords(records); });
}

void ZRMCacheManager::updateLogger(const ZRMLoggerRecords& records, BoolBlock block) {
    submit([records, block = std::move(block)] {
        const bool ok = updateLogger(records);
        if (block) block(ok);
    });
}
