;;;; Sets used by several threads at once: each thread has its own sets, drives them through
;;;; a seeded sequence of messages (keys of every kind, the error paths included, with the
;;;; error line going to the thread's own output) and sorts its own lines through a set, while
;;;; another thread keeps forcing collections. Every thread must get exactly what the same
;;;; work gives when the threads run one after another. The module loaded by several threads
;;;; at once sorts each thread's standard input to that thread's standard output. And a
;;;; thread interrupted again and again by a non-local exit, wherever it is in a walk, leaves
;;;; sets that can be listed and go on answering.
(load (merge-pathnames "../lisp/harness.lisp" *load-truename*) :verbose nil)
(load-module)

(defparameter +threads+ 8)

(defun random-key (kind)
  (ecase kind
    (:strings (let ((s (make-string (random 6))))
                (dotimes (i (length s) s)
                  (setf (char s i) (if (zerop (random 20)) (code-char (+ 250 (random 10)))
                                       (char "abc" (random 3)))))))
    (:fixnums (- (random 400) 200))
    (:mixed (case (random 6)
              (0 'sym) (1 1/2) (2 2.5d0) (3 (list (random 10) :payload))
              (t (random 50))))))

(defun drive-sets (seed)
  "Answers and output of a seeded run of messages on sets of its own."
  (let ((*random-state* (make-random-state seed))
        (answers '()))
    (let ((output
            (with-output-to-string (*standard-output*)
              (dolist (kind '(:strings :fixnums :mixed))
                (let ((set (tree01)))
                  (dotimes (step 1500)
                    (let ((message (case (random 10)
                                     ((0 1 2 3) 'insert) ((4 5) 'lookup) (6 'delete)
                                     (7 'delete-min) (8 'find-min) (t 'count))))
                      (push (handler-case (funcall set message (random-key kind))
                              (error (c) (type-of c)))
                            answers)))
                  (funcall set 'show))))))
      (list (nreverse answers) output))))

(defun sort-lines (seed)
  "Distinct lines, ascending, through a set, as the load-time sorter does it."
  (let ((*random-state* (make-random-state seed))
        (set (tree01)))
    (dotimes (i 4000)
      (funcall set 'insert (format nil "~36R~A" (random 5000) (make-string (random 3) :initial-element #\x))))
    (loop for line = (funcall set 'delete-min) while line collect line)))

(defun work (seed) (list (drive-sets seed) (sort-lines seed)))

(deftest threads-get-what-one-after-another-gets ()
  (let* ((seeds (loop for i below +threads+ collect (+ 1000 (* 7 i))))
         (alone (mapcar #'work seeds))
         (done nil)
         (collector (mp:process-run-function
                     "collector" (lambda () (loop until done do (si:gc t) (sleep 0.001)))))
         (go nil)
         ;; every worker waits for the last one to be started, so that they run together
         (workers (loop for seed in seeds
                        collect (let ((seed seed))
                                  (mp:process-run-function
                                   (format nil "worker ~D" seed)
                                   (lambda () (loop until go do (sleep 0.001)) (work seed))))))
         (together (progn (setf go t) (mapcar #'mp:process-join workers))))
    (setf done t)
    (mp:process-join collector)
    (loop for seed in seeds for one in alone for other in together
          do (unless (equal one other)
               (fail "seed ~D: a thread's results differ from the same work run alone" seed)))
    ;; and what the sets sorted is distinct and ascending
    (let ((lines (second (first alone))))
      (check (loop for (a b) on lines while b always (string< a b)) t)
      (check (length lines) (length (remove-duplicates lines :test #'string=))))))

(deftest loads-in-several-threads-sort-their-own-input ()
  (let* ((inputs (loop for k below +threads+
                       collect (let ((*random-state* (make-random-state k)))
                                 (loop repeat 3000 collect (format nil "~D-~D" k (random 1000))))))
         (loads (loop for lines in inputs
                      collect (let ((text (format nil "~{~A~%~}" lines)))
                                (mp:process-run-function "loader" (lambda () (load-module text))))))
         (outputs (mapcar #'mp:process-join loads)))
    (loop for lines in inputs for output in outputs
          do (check output (format nil "~{~A~%~}" (sort (remove-duplicates lines :test #'string=)
                                                       #'string<))
                    :test #'string=))))

(defvar *in-operation* nil)

(deftest walks-cut-short-by-interrupts-leave-sets-that-answer ()
  ;; An interrupt may unwind the worker between any two steps of a change, so the counts and
  ;; even the order are not owed here; a crash, a hang or a set that stops answering is.
  (let* ((fixnums (tree01))
         (strings (tree01))
         (worker (mp:process-run-function
                  "interrupted"
                  (lambda ()
                    (let ((*random-state* (make-random-state 5)))
                      (dotimes (i 60000)
                        (catch 'cut-short
                          (let ((k (random 3000)) (*in-operation* t))
                            (case (random 4)
                              (0 (funcall fixnums 'insert k))
                              (1 (funcall strings 'insert (format nil "~D" k)))
                              (2 (funcall fixnums 'delete k)
                               (funcall strings 'delete (format nil "~D" k)))
                              (t (funcall fixnums 'delete-min)
                               (funcall strings 'delete-min)))))))))))
    (loop repeat 1000 while (mp:process-active-p worker)
          do (sleep 0.0002)
             (ignore-errors
              (mp:interrupt-process worker
                                    (lambda () (when *in-operation* (throw 'cut-short nil))))))
    (mp:process-join worker)
    (dolist (set (list fixnums strings))
      (check (stringp (with-output-to-string (*standard-output*) (funcall set 'show))) t)
      (dotimes (i 2000)
        (funcall set 'insert (if (eq set fixnums) i (format nil "~D" i)))
        (funcall set 'delete-min))
      (check (integerp (funcall set 'count)) t))))

(run-tests)
