;;;; The Lisp side of the interrupt tests (interrupt_test.cpp): long, compiled loops of inserts,
;;;; deletes and delete-mins run by a worker thread, which another thread interrupts again and
;;;; again with a function that throws out of whatever the worker is doing, so that the set's
;;;; operations are cut short at arbitrary instructions. Also the timed loop that tells
;;;; whether a set is back to its normal speed.

(in-package "COMMON-LISP-USER")

;;; True in the worker while it runs its loops: an interrupt throws only then, never out of
;;; the worker's own set-up or its final return.
(defvar *in-loops* nil)

(defun %interrupt-keys (kind count seed)
  "COUNT distinct keys of KIND (:fixnums, :reals of every type, or :strings) in random order."
  (let ((*random-state* (make-random-state seed))
        (seen (make-hash-table :test 'equal))
        (keys (make-array count)))
    (dotimes (i count keys)
      (loop for key = (ecase kind
                        (:fixnums (- (random (ash 1 40)) (ash 1 39)))
                        (:reals (let ((n (- (random (ash 1 40)) (ash 1 39))))
                                  (case (random 4)
                                    (0 n) (1 (+ n 0.5d0)) (2 (+ n 1/3)) (t (+ n (expt 2 70))))))
                        (:strings (format nil "~36R-~36R" (random (ash 1 40)) (random 1000))))
            ;; Reals are told apart as = tells them, by their exact values.
            for seen-as = (if (realp key) (rational key) key)
            unless (gethash seen-as seen)
              do (setf (gethash seen-as seen) t
                       (svref keys i) key)
                 (return)))))

(defun %interrupt-loop (set keys mode steps)
  "STEPS operations of MODE on SET, with keys drawn from KEYS; deletions stop early once the
set holds fewer than a quarter of the keys."
  (declare (type simple-vector keys) (type fixnum steps))
  (let* ((n (length keys))
         (floor (floor n 4)))
    (declare (type fixnum n floor))
    (ecase mode
      (:insert (dotimes (i steps) (funcall set 'insert (svref keys (random n)))))
      (:delete (dotimes (i steps)
                 (when (< (the fixnum (funcall set 'count)) floor) (return))
                 (funcall set 'delete (svref keys (random n)))))
      (:delete-min (dotimes (i steps)
                     (when (< (the fixnum (funcall set 'count)) floor) (return))
                     (funcall set 'delete-min)))
      (:lookup (dotimes (i steps) (funcall set 'lookup (svref keys (random n))))))))

(defvar *stop* nil)

;;; Loops cut short so far, raised by the worker and read by the thread that interrupts it.
(defvar *loops-cut* 0)

(defun %interrupted-worker (set keys steps)
  "Runs loops of each mode in turn, each until it ends or is thrown out of, until *STOP* is
set. Returns how many loops were cut short."
  (let ((cut 0))
    (loop until *stop*
          do (dolist (mode '(:insert :delete :insert :delete-min :insert :lookup))
               (when (eq :cut (catch 'cut-short
                                (let ((*in-loops* t))
                                  (%interrupt-loop set keys mode steps))))
                 (incf cut)
                 (setf *loops-cut* cut))))
    cut))

(defun %interrupt-set (set keys interrupts max-pause steps)
  "Lets a worker run loops on SET while INTERRUPTS interrupts, each after a random pause of
up to MAX-PAUSE seconds, throw it out of them. On a busy machine many interrupts arrive while
the worker is between loops, so more are sent, up to ten times as many, until a quarter of
INTERRUPTS have cut a loop short. Returns the number of loops cut short."
  (setf *loops-cut* 0)
  (let ((worker (mp:process-run-function
                 "interrupted loops" (lambda () (%interrupted-worker set keys steps)))))
    (loop for sent from 0
          while (and (< sent (* 10 interrupts))
                     (or (< sent interrupts) (< *loops-cut* (ceiling interrupts 4))))
          do (sleep (random max-pause))
             (mp:interrupt-process worker (lambda () (when *in-loops* (throw 'cut-short :cut)))))
    (setf *stop* t)
    (unwind-protect
         (loop while (mp:process-active-p worker)
               do (ignore-errors
                   (mp:interrupt-process worker (lambda () (when *in-loops* (throw 'cut-short nil)))))
                  (sleep 0.001))
      (setf *stop* nil))
    (mp:process-join worker)))

(defun %shown-count (set)
  "The number of keys SET's show writes."
  (let ((text (with-output-to-string (*standard-output*) (funcall set 'show))))
    (with-input-from-string (in text)
      (loop for key = (read in nil in) until (eq key in) count t))))

(defun %timed-work (set keys steps)
  "Runs STEPS each of lookups, inserts and deletes of KEYS on SET, leaving its items as they
were; returns the seconds taken."
  (declare (type simple-vector keys) (type fixnum steps))
  (let ((start (get-internal-real-time))
        (added '())
        (count 0))
    (declare (type fixnum count))
    (let ((*random-state* (make-random-state 77)))
      (%interrupt-loop set keys :lookup steps))
    (loop for key across keys
          while (< count steps)
          when (funcall set 'insert key)
            do (push key added) (incf count))
    (dolist (key added) (funcall set 'delete key))
    (/ (- (get-internal-real-time) start) internal-time-units-per-second 1.0)))

(let ((*compile-verbose* nil) (*compile-print* nil))
  (dolist (name '(%interrupt-loop %interrupted-worker %timed-work))
    (compile name)))
