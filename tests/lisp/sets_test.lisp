;;;; Set objects: the eight messages, the error paths of comparisons inside a set, and a
;;;; seeded randomized run against a simple model of an ordered set.
(load (merge-pathnames "harness.lisp" *load-truename*) :verbose nil)
(load-module)

(defparameter +error-line+ (format nil "ERR: in op-func~%"))

(defun set-of (&rest items)
  (let ((set (tree01)))
    (dolist (item items set) (funcall set 'insert item))))

(defun listing (set) (output-of (funcall set 'show)))

(deftest a-new-set-is-empty ()
  (let ((set (tree01)))
    (check (funcall set 'count) 0)
    (check (funcall set 'find-min) nil)
    (check (funcall set 'delete-min) nil)
    (check-output (funcall set 'show) "" nil)
    (check (funcall set 'lookup "a") nil)
    (check (funcall set 'delete "a") nil)))

(deftest messages-answer-as-documented ()
  (let ((set (tree01)))
    (check (funcall set 'insert 5) t)
    (check (funcall set 'insert 3) t)
    (check (funcall set 'insert 8) t)
    (check (funcall set 'insert 3.0) nil)
    (check (funcall set 'count) 3)
    (check (funcall set 'lookup 8.0) 8)
    (check (funcall set 'lookup 4) nil)
    (check (funcall set 'find-min) 3)
    (check-output (funcall set 'show) "3 5 8 " nil)
    (check (funcall set 'delete 5) 5)
    (check (funcall set 'delete 4) nil)
    (check (funcall set 'count) 2)
    (check (funcall set 'delete-min) 3)
    (check (funcall set 'clear) nil)
    (check (funcall set 'count) 0)
    (check (funcall set 'find-min) nil)
    (check (funcall set 'insert 1) t)))

(deftest the-item-is-the-first-argument-after-the-message ()
  (let ((set (tree01)))
    (check (funcall set 'insert "b" "ignored" 3) t)
    (check (funcall set 'lookup "b" "c") "b")
    (check (funcall set 'count :extra) 1)
    (check (funcall set 'delete "b" nil) "b")))

(deftest unknown-messages-answer-nil-and-change-nothing ()
  (let ((set (set-of "a")))
    (loop for message in '(:insert :show keyword::count foo nil 42 "insert")
          do (check-output (funcall set message "z") "" nil))
    (check (funcall set 'count) 1)
    (check (funcall set 'lookup "z") nil)))

(deftest every-answer-is-one-value ()
  ;; Comparisons that return several values must not leak them into a set's answers.
  (let ((less (fdefinition '<)) (same (fdefinition '=)))
    (with-redefined-function (< (lambda (a b) (values (funcall less a b) :extra :values)))
      (with-redefined-function (= (lambda (a b) (values (funcall same a b) :extra :values)))
        (let ((set (set-of 5 3 8 1 4)))
          (loop for (message item) in '((insert 7) (insert 3) (lookup 4) (lookup 6) (delete 5)
                                        (delete 6) (delete-min nil) (find-min nil) (count nil)
                                        (show nil) (clear nil) (unknown nil))
                do (check (length (multiple-value-list
                                   (let ((*standard-output* (make-broadcast-stream)))
                                     (funcall set message item))))
                          1)))))))

(deftest a-call-without-a-message-is-refused ()
  (check-signals program-error (funcall (tree01))))

(deftest list-items-are-ordered-and-found-by-their-heads ()
  (let ((set (set-of (list "b" 2) (list "a" 1))))
    (check (funcall set 'lookup "a") (list "a" 1))
    (check (funcall set 'find-min) (list "a" 1))
    (check-output (funcall set 'show) "\"a\" \"b\" " nil)
    (check (funcall set 'delete "b") (list "b" 2))
    (check (funcall set 'insert '("a" :other)) nil)
    (check (funcall set 'lookup '("a")) (list "a" 1))))

(deftest the-listing-follows-the-printer-settings ()
  (let ((set (set-of "b" "a" '("c" 1))))
    (check (listing set) "\"a\" \"b\" \"c\" ")
    (check (let ((*print-escape* nil)) (listing set)) "a b c ")
    (check (let ((*print-base* 2)) (listing (set-of 5 2))) "10 101 ")))

(deftest two-sets-share-nothing ()
  (let ((one (set-of 1 2)) (other (set-of "x")))
    (funcall one 'clear)
    (check (funcall other 'count) 1)
    (check (funcall other 'lookup "x") "x")
    (funcall other 'insert "y")
    (check (funcall one 'count) 0)))

(deftest nil-as-an-item ()
  (let ((set (tree01)))
    ;; into an empty set NIL is stored without any comparison
    (check-output (funcall set 'insert) "" t)
    (check (funcall set 'count) 1)
    ;; a minimum of NIL reads as "no minimum" and is never removed
    (check (funcall set 'find-min) nil)
    (check (funcall set 'delete-min) nil)
    (check (funcall set 'count) 1))
  ;; into a non-empty set it takes the comparison's error path and is not stored
  (let ((set (set-of 1)))
    (check-output (funcall set 'insert) +error-line+ nil)
    (check (funcall set 'count) 1)))

(deftest first-keys-of-no-kind-count-as-a-match-at-the-first-node ()
  (let ((set (set-of 5 3 8)))
    (check-output (funcall set 'insert 'sym) +error-line+ nil)
    (check (funcall set 'count) 3)
    (check-output (funcall set 'lookup #\c) +error-line+ 5)
    (check (listing set) "3 5 8 "))
  ;; deletion removes the root's item when the root has at most one subtree
  (let ((set (set-of 5 8)))
    (check-output (funcall set 'delete :k) +error-line+ 5)
    (check (funcall set 'count) 1)
    (check (listing set) "8 ")))

(deftest comparison-errors-leave-the-set-unchanged ()
  (let ((set (set-of "m" "c" "x")))
    (loop for (message item) in '((insert 1) (lookup 2.5) (delete 3) (insert (4 "d")))
          do (check-signals type-error (funcall set message item))
             (check (funcall set 'count) 3)
             (check (listing set) "\"c\" \"m\" \"x\" "))))

;; A deletion of an item with two subtrees moves its predecessor's item up before searching
;; again; a comparison that signals in that second search, or anything else that cuts it
;; short, must not leave the two items exchanged (the tree out of order).
(deftest a-deletion-cut-short-after-its-exchange-leaves-the-set-in-order ()
  (let ((set (set-of "m" "c" "t" "a" "e"))
        (calls 0)
        (saved #'string=))
    ;; The first search matches "m" at the root (one call of string=); the second, in the
    ;; left subtree, signals at its first comparison.
    (with-redefined-function (string= (lambda (a b)
                                        (when (= (incf calls) 2) (error "cut short"))
                                        (funcall saved a b)))
      (check-signals simple-error (funcall set 'delete "m")))
    (check (listing set) "\"a\" \"c\" \"e\" \"m\" \"t\" ")
    (check (funcall set 'count) 5)
    (check (funcall set 'lookup "e") "e")
    (check (funcall set 'delete "m") "m")
    (check (listing set) "\"a\" \"c\" \"e\" \"t\" ")))

(deftest clearing-in-the-middle-of-a-listing ()
  ;; The printer may run user code: here it clears the set and collects garbage while the
  ;; listing is under way. The listing goes on over the nodes it already reached.
  (let* ((set (set-of 50 20 80 10 30 70 90 25 35))
         (table (copy-pprint-dispatch nil))
         (cleared nil))
    (set-pprint-dispatch 'integer
                         (lambda (stream n)
                           (unless cleared
                             (setf cleared t)
                             (funcall set 'clear)
                             (si:gc t))
                           (let ((*print-pretty* nil)) (write n :stream stream)))
                         0 table)
    (check (let ((*print-pprint-dispatch* table) (*print-pretty* t)) (listing set))
           "10 20 25 30 35 50 70 80 90 ")
    (check (funcall set 'count) 0)))

(deftest deleting-during-a-listing-stays-safe ()
  (let* ((items (loop for i below 200 collect (mod (* i 37) 200)))
         (set (apply #'set-of items))
         (table (copy-pprint-dispatch nil)))
    (set-pprint-dispatch 'integer
                         (lambda (stream n)
                           (funcall set 'delete (mod (* n 7) 200))
                           (let ((*print-pretty* nil)) (write n :stream stream)))
                         0 table)
    (let ((*print-pprint-dispatch* table) (*print-pretty* t)) (listing set))
    (check (<= (funcall set 'count) 200) t)
    (check (let ((seen (read-from-string (format nil "(~A)" (listing set)))))
             (equal seen (sort (copy-list seen) #'<)))
           t)))

(deftest keys-changed-in-place-leave-the-set-safe ()
  ;; Changing a stored key breaks the order the set relies on, so no answer is promised; the
  ;; set must still answer every message and every loop over it must end.
  (let ((*random-state* (make-random-state 5)))
    (dotimes (run 20)
      (let* ((keys (loop for i below 300
                         collect (make-array 6 :element-type 'character :fill-pointer 6
                                               :initial-contents (format nil "~6,'0D" (random 1000)))))
             (items (mapcar (lambda (key) (if (zerop (random 4)) (list key) key)) keys))
             (set (apply #'set-of items)))
        (dotimes (step 600)
          (let ((key (nth (random 300) keys)) (item (nth (random 300) items)))
            (case (random 8)
              (0 (setf (char key (random 5)) (code-char (+ 48 (random 75)))))
              (1 (when (plusp (fill-pointer key)) (vector-pop key)))
              (2 (when (consp item) (setf (car item) (format nil "~D" (random 1000)))))
              (3 (funcall set 'insert item))
              (4 (funcall set 'delete item))
              (5 (funcall set 'lookup item))
              (6 (funcall set 'delete-min))
              (t (listing set)))))
        (check (integerp (funcall set 'count)) t)
        (check (< (loop for n from 0 while (funcall set 'delete-min) count t) 1000) t)))))

;;; Randomized run against a model: a list of items kept sorted by key, no two keys equal.

(defun model-find (model key equal) (find key model :key #'pull-data :test equal))

(defun model-insert (model item less equal)
  (if (model-find model (pull-data item) equal)
      (values model nil)
      (values (merge 'list (list item) model less :key #'pull-data) t)))

(defun run-against-model (seed operations make-key less equal)
  (let ((*random-state* (seeded-random-state seed))
        (set (tree01))
        (model '()))
    (dotimes (step operations t)
      (let* ((key (funcall make-key))
             (item (if (zerop (random 3)) (list key step) key))
             (choice (random 100)))
        (flet ((expect (what got want)
                 (unless (equal got want)
                   (fail "seed ~D step ~D: ~A ~S gave ~S, model ~S" seed step what item got want)
                   (return-from run-against-model nil))))
          (cond ((< choice 40)
                 (multiple-value-bind (next added) (model-insert model item less equal)
                   (expect "insert" (funcall set 'insert item) added)
                   (setf model next)))
                ((< choice 55)
                 (expect "lookup" (funcall set 'lookup item) (model-find model key equal)))
                ((< choice 75)
                 (let ((stored (model-find model key equal)))
                   (expect "delete" (funcall set 'delete item) stored)
                   (setf model (remove stored model :count 1))))
                ((< choice 85)
                 (expect "delete-min" (funcall set 'delete-min) (first model))
                 (pop model))
                ((< choice 90) (expect "find-min" (funcall set 'find-min) (first model)))
                ((< choice 95) (expect "count" (funcall set 'count) (length model)))
                ((< choice 98)
                 (expect "show" (listing set)
                         (format nil "~{~S ~}" (mapcar #'pull-data model))))
                (t (funcall set 'clear) (setf model '()))))))))

(defun seeded-random-state (seed) (make-random-state seed))  ; the runtime seeds from an integer

(defparameter +seed+
  (let ((given (ext:getenv "TREE01_SEED")))
    (if given (parse-integer given) (random 1000000 (make-random-state t)))))

(deftest randomized-operations-agree-with-the-model ()
  (let ((words (coerce (loop for i below 60
                             collect (format nil "~{~C~}"
                                             (loop repeat (1+ (mod i 4))
                                                   collect (code-char (+ 97 (random 4))))))
                       'vector))
        (numbers (vector 0 1 1.0 2 5/2 2.5d0 -3 -3.0 7 100 (expt 10 20) 1/3 0.5 -1/2
                         -0.0 1.0d0 1.0l0 (float 1/3 1d0) (float 1/3 1f0) (expt 2 62)
                         (1+ (expt 2 62)) (float (expt 2 62) 1d0) (- (expt 10 20))
                         ext:double-float-positive-infinity ext:single-float-negative-infinity)))
    (dotimes (run 20)
      (let ((seed (+ +seed+ run)))
        (run-against-model seed 400 (lambda () (aref words (random (length words))))
                           #'string< #'string=)
        (run-against-model seed 400 (lambda () (aref numbers (random (length numbers))))
                           #'< #'=)))
    (when *failures* (fail "reproduce with TREE01_SEED=~D" +seed+))))

(run-tests)
